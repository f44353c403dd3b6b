// The cell pass on worker threads, seen from outside: the worksheet is the one a single
// processor writes whatever the processors, limits and signals.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"
#include "support/scratch_dir.h"

namespace keldy::testing {
namespace {

namespace fs = std::filesystem;

// A table large enough to be spread over threads: 3000 lines of 120 words, 3.4 MB.
std::string large_table() {
  std::string text;
  for (int line = 0; line < 3000; ++line)
    for (int word = 0; word < 120; ++word) {
      const int v = (line * 131 + word * 7919) % 100003;
      text += word % 4 == 0   ? "label" + std::to_string(v)
              : word % 4 == 1 ? std::to_string(v) + "." + std::to_string(word)
                              : std::to_string(v - 50000);
      text += word == 119 ? "\n" : " ";
    }
  return text;
}

class Threads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/bin/taskset", X_OK) != 0) return;
    store_ = std::make_unique<ScratchDir>();
    write_file(store_->path() / "big.txt", large_table());
    // One processor: one thread.
    const RunResult r = run_program(
        {"taskset", "-c", "0", KELDY_BINARY, "-q", "big.txt", "one.wq1"}, store_->path());
    ASSERT_EQ(r.status, 0) << r.err;
    one_ = read_file(store_->path() / "one.wq1");
  }
  static void TearDownTestSuite() { store_.reset(); }
  void SetUp() override {
    if (!store_) GTEST_SKIP() << "no taskset to run keldy on one processor";
  }
  // Runs `shell` (which execs "$0" on big.txt and out.wq1) in a fresh directory.
  static RunResult run_shell(const std::string& shell, const fs::path& dir) {
    fs::copy_file(store_->path() / "big.txt", dir / "big.txt");
    return run_program({"bash", "-c", shell, KELDY_BINARY}, dir);
  }
  static inline std::unique_ptr<ScratchDir> store_;
  static inline std::string one_;
};

// On every number of processors, under a stack of 64 KiB, and under the tightest limit of
// the address space that one thread completes under (where the threads cannot all be
// had), the worksheet is the one a single processor writes.
TEST_F(Threads, EveryProcessorCountAndLimitWritesTheWorksheetOfOne) {
  const std::string run = "exec \"$0\" -q big.txt out.wq1";
  const struct {
    const char* name;
    std::string shell;
  } cases[] = {
      {"every processor", run},
      {"two processors", "exec taskset -c 0,1 \"$0\" -q big.txt out.wq1"},
      {"three processors", "exec taskset -c 0-2 \"$0\" -q big.txt out.wq1"},
      {"ulimit -s 64", "ulimit -s 64 && " + run},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const RunResult r = run_shell(c.shell, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.path() / "out.wq1") == one_) << "another worksheet";
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big.txt", "out.wq1"}));
  }
#ifndef KELDY_SANITIZE  // the sanitizers reserve more address space than these limits
  // The tightest limit, in steps of 256 KiB, that one processor's run completes under.
  int least = 0;
  for (int kib = 3000; kib <= 40000 && least == 0; kib += 256) {
    ScratchDir dir;
    const RunResult r = run_shell(
        "ulimit -v " + std::to_string(kib) + " && exec taskset -c 0 \"$0\" -q big.txt out.wq1",
        dir.path());
    if (r.status == 0) least = kib;
  }
  ASSERT_NE(least, 0) << "no limit let one thread complete";
  ASSERT_GT(least, 3000) << "no limit was tight enough to stop one thread";
  SCOPED_TRACE("ulimit -v " + std::to_string(least));
  ScratchDir dir;
  const RunResult r = run_shell("ulimit -v " + std::to_string(least) + " && " + run, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.path() / "out.wq1") == one_) << "another worksheet";
#endif
}

// A signal while the threads make the cells ends the run as on one thread: its files
// removed, the old worksheet kept, the status 128 + the signal.
TEST_F(Threads, ASignalWhileTheThreadsWorkLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    write_file(dir.path() / "out.wq1", "old");
    RunOptions o;
    o.signal = sig;
    // Once the unfinished worksheet holds cells: the threads are at work.
    o.signal_when = [d = dir.path()] {
      for (const auto& e : fs::directory_iterator(d))
        if (e.path().filename().string().starts_with(".out.wq1.keldy-") &&
            fs::file_size(e.path()) > (1u << 20))
          return true;
      return false;
    };
    fs::copy_file(store_->path() / "big.txt", dir.path() / "big.txt");
    const RunResult r = run_keldy({"big.txt", "out.wq1"}, dir.path(), o);
    EXPECT_EQ(r.term_signal, 0);
    if (r.status == 0) {  // the run finished first: nothing to show here
      GTEST_LOG_(INFO) << "the run ended before the signal";
      continue;
    }
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(read_file(dir.path() / "out.wq1"), "old");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big.txt", "out.wq1"}));
  }
}

}  // namespace
}  // namespace keldy::testing
