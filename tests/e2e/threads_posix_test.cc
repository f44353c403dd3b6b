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

// A table large enough to be spread over threads, 3000 lines of 120 cells, as each mode
// reads it: words (3.4 MB), fields between tabs, between the digit 7, CSV with quoted
// fields that hold commas, quotes and line feeds, and aligned columns with a tab among
// the spaces (3.6 MB).
enum class Form { Words, Tabs, Sevens, Csv, Aligned };

std::string large_table(Form form) {
  std::string text;
  for (int line = 0; line < 3000; ++line)
    for (int word = 0; word < 120; ++word) {
      const int v = (line * 131 + word * 7919) % 100003;
      std::string cell = word % 4 == 0   ? "label" + std::to_string(v)
                         : word % 4 == 1 ? std::to_string(v) + "." + std::to_string(word)
                                         : std::to_string(v - 50000);
      const bool last = word == 119;
      switch (form) {
        case Form::Words:
          text += cell + (last ? "\n" : " ");
          break;
        case Form::Tabs:
          text += cell + (last ? "\n" : "\t");
          break;
        case Form::Sevens:
          text += cell + (last ? "\n" : "7");
          break;
        case Form::Csv:
          if (v % 9 == 0) cell = "\"" + cell + ",\"\"x\"\"\n" + cell + "\"";
          text += cell + (last ? "\n" : ",");
          break;
        case Form::Aligned:
          cell.resize(word == 60 && line % 3 == 0 ? 6 : 11, ' ');
          if (cell.size() == 6) cell += '\t';  // a tab to the same edge
          text += last ? cell.substr(0, cell.find(' ')) + "\n" : cell + ' ';
          break;
      }
    }
  return text;
}

// Each mode's run on its table, with the options its cells take in turn.
const struct ModeRun {
  const char* name;
  Form form;
  std::vector<std::string> options;
} kRuns[] = {
    {"default mode", Form::Words, {}},
    {"-t -n", Form::Tabs, {"-t", "-n"}},
    {"-d 7 -L 2-5", Form::Sevens, {"-d", "7", "-L", "2-5"}},
    {"--csv -w", Form::Csv, {"--csv", "-w"}},
    {"--csv -c 437", Form::Csv, {"--csv", "-c", "437"}},
    {"-a -L 1- -w", Form::Aligned, {"-a", "-L", "1-", "-w"}},
};

std::string table_name(Form form) {
  return "big" + std::to_string(static_cast<int>(form)) + ".txt";
}

// The words of keldy's command line for `run`, to the worksheet out.wq1.
std::string command_of(const ModeRun& run) {
  std::string command = "\"$0\" -q";
  for (const std::string& option : run.options) command += " " + option;
  return command + " " + table_name(run.form) + " out.wq1";
}

class Threads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/bin/taskset", X_OK) != 0) return;
    store_ = std::make_unique<ScratchDir>();
    for (Form form : {Form::Words, Form::Tabs, Form::Sevens, Form::Csv, Form::Aligned})
      write_file(store_->path() / table_name(form), large_table(form));
    // One processor: one thread.
    for (const ModeRun& run : kRuns) {
      ScratchDir dir;
      const RunResult r = run_shell("exec taskset -c 0 " + command_of(run), run, dir.path());
      ASSERT_EQ(r.status, 0) << run.name << ": " << r.err;
      one_.push_back(read_file(dir.path() / "out.wq1"));
    }
  }
  static void TearDownTestSuite() { store_.reset(); }
  void SetUp() override {
    if (!store_) GTEST_SKIP() << "no taskset to run keldy on one processor";
  }
  // Runs `shell` (which execs "$0" as command_of(run) says) in `dir`, run's table
  // copied there.
  static RunResult run_shell(const std::string& shell, const ModeRun& run, const fs::path& dir) {
    fs::copy_file(store_->path() / table_name(run.form), dir / table_name(run.form));
    return run_program({"bash", "-c", shell, KELDY_BINARY}, dir);
  }
  static inline std::unique_ptr<ScratchDir> store_;
  static inline std::vector<std::string> one_;  // the worksheet of each of kRuns
};

// In every mode, on every number of processors, under a stack of 64 KiB, and under the
// tightest limit of the address space that one thread completes under (where the
// threads cannot all be had), the worksheet is the one a single processor writes.
TEST_F(Threads, EveryProcessorCountAndLimitWritesTheWorksheetOfOne) {
  for (std::size_t i = 0; i < std::size(kRuns); ++i) {
    const ModeRun& run = kRuns[i];
    SCOPED_TRACE(run.name);
    const std::string command = command_of(run);
    const std::vector<std::string> left{table_name(run.form), "out.wq1"};
    const struct {
      const char* name;
      std::string shell;
    } cases[] = {
        {"every processor", "exec " + command},
        {"two processors", "exec taskset -c 0,1 " + command},
        {"three processors", "exec taskset -c 0-2 " + command},
        {"ulimit -s 64", "ulimit -s 64 && exec " + command},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ScratchDir dir;
      const RunResult r = run_shell(c.shell, run, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(dir.path() / "out.wq1") == one_[i]) << "another worksheet";
      EXPECT_EQ(entries(dir.path()), left);
    }
#ifndef KELDY_SANITIZE  // the sanitizers reserve more address space than these limits
    // The tightest limit, in steps of 256 KiB, that one processor's run completes under.
    int least = 0;
    for (int kib = 3000; kib <= 40000 && least == 0; kib += 256) {
      ScratchDir dir;
      const RunResult r = run_shell(
          "ulimit -v " + std::to_string(kib) + " && exec taskset -c 0 " + command, run, dir.path());
      if (r.status == 0) least = kib;
    }
    ASSERT_NE(least, 0) << "no limit let one thread complete";
    ASSERT_GT(least, 3000) << "no limit was tight enough to stop one thread";
    SCOPED_TRACE("ulimit -v " + std::to_string(least));
    ScratchDir dir;
    const RunResult r =
        run_shell("ulimit -v " + std::to_string(least) + " && exec " + command, run, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.path() / "out.wq1") == one_[i]) << "another worksheet";
#endif
  }
}

// A signal while the threads make the cells ends the run as on one thread, in every
// mode: its files removed, the old worksheet kept, the status 128 + the signal.
TEST_F(Threads, ASignalWhileTheThreadsWorkLeavesNothingBehind) {
  int signalled = 0;  // runs that the signal met while they worked
  for (const ModeRun& run : kRuns) {
    SCOPED_TRACE(run.name);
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
      fs::copy_file(store_->path() / table_name(run.form), dir.path() / table_name(run.form));
      std::vector<std::string> args = run.options;
      args.insert(args.end(), {table_name(run.form), "out.wq1"});
      const RunResult r = run_keldy(args, dir.path(), o);
      EXPECT_EQ(r.term_signal, 0);
      if (r.status == 0) {  // the run finished first: nothing to show here
        GTEST_LOG_(INFO) << "the run ended before the signal";
        continue;
      }
      ++signalled;
      EXPECT_EQ(r.status, 128 + sig) << r.err;
      EXPECT_EQ(read_file(dir.path() / "out.wq1"), "old");
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{table_name(run.form), "out.wq1"}));
    }
  }
  // Where every run ended before its signal, the test showed nothing: the tables are
  // too small for this machine.
  EXPECT_GT(signalled, 0);
}

}  // namespace
}  // namespace keldy::testing
