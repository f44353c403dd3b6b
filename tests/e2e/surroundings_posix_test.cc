// The built keldy in surroundings that a careless or hostile start gives it: closed
// standard descriptors, tiny stacks and address spaces, the rarer signals, file systems
// without permissions and file systems larger than 64 bits count.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/hostile_support.h"
#include "e2e/run_binary.h"
#include "support/texts.h"
#include "support/tmpfs.h"

namespace keldy::testing {
namespace {
using texts::kTerminated;

namespace fs = std::filesystem;

const std::string kReportDone = "\nKELDY has finished processing your text file.\n";

// Runs `shell` by sh, with $0 keldy, in `cwd`.
RunResult run_shell(const std::string& shell, const fs::path& cwd, const RunOptions& o = {}) {
  return run_program({"sh", "-c", shell, KELDY_BINARY}, cwd, o);
}

// 4. Closed standard descriptors: none of the run's files takes their place.
TEST(StandardDescriptors, ClosedOnesHoldNoFileOfTheRun) {
  const std::string text = table(40, 6);
  const auto expected = by_place(reference(text));
  for (const char* closing : {">&-", "2>&-", "<&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    ScratchDir dir;
    write_file(dir.path() / "t.txt", text);
    write_file(dir.path() / "o.wq1", kOldSheet);

    const RunResult r = run_shell(std::string("exec \"$0\" t.txt o.wq1 ") + closing, dir.path());

    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the report went where standard output was, not nowhere
    EXPECT_EQ(by_place(decoded(dir.path() / "o.wq1")), expected);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "t.txt"}));
  }
}

// wq1dump too: a closed descriptor is no place for the worksheet it reads.
TEST(StandardDescriptors, Wq1dumpReadsWithThemClosed) {
  ScratchDir dir;
  write_file(dir.path() / "t.txt", "a 1\n");
  ASSERT_EQ(run_keldy({"t.txt", "o.wq1"}, dir.path()).status, 0);
  const RunResult open = run_program({WQ1DUMP_BINARY, "--csv", "o.wq1"}, dir.path());
  ASSERT_EQ(open.status, 0) << open.err;
  for (const char* closing : {"<&-", "2>&-", "<&- 2>&-"}) {
    SCOPED_TRACE(closing);
    const RunResult r =
        run_program({"sh", "-c", std::string("exec \"$0\" --csv o.wq1 ") + closing, WQ1DUMP_BINARY},
                    dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, open.out);
  }
  const RunResult closed_out =
      run_program({"sh", "-c", "\"$0\" o.wq1 >&-; echo $? >status", WQ1DUMP_BINARY}, dir.path());
  EXPECT_EQ(closed_out.err, "");
  EXPECT_EQ(read_file(dir.path() / "status"), "0\n");
}

// 6. Every signal whose default action ends the process cleans up; the rarer ones too.
TEST(Signals, EveryOneThatEndsTheRunRemovesItsFiles) {
  std::string text;
  for (int line = 0; line < 8191; ++line) text += table(1, 100);
  ScratchDir store;
  write_file(store.path() / "big.txt", text);
  std::vector<int> signals{SIGPWR, SIGIO, SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  for (int sig : signals) {
    SCOPED_TRACE("signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
    ScratchDir dir;
    write_file(dir.path() / "o.wq1", kOldSheet);
    RunOptions o;  // once the work directory is there
    o.signal = sig;
    o.signal_when = [&] {
      for (const std::string& name : entries(dir.path()))
        if (name.starts_with(".keldy-")) return true;
      return false;
    };

    const RunResult r = run_keldy({(store.path() / "big.txt").string(), "o.wq1"}, dir.path(), o);

    EXPECT_EQ(r.term_signal, 0) << "killed by the signal";
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"o.wq1"});
    EXPECT_EQ(read_file(dir.path() / "o.wq1"), kOldSheet);
  }
}

// 5. Under any limit keldy starts under, the run completes or stops as out of memory:
// never a signal or an abort, and nothing is left behind. The limits are tried by
// several runs at once.
struct Limited {
  int kib;
  RunResult result;
  std::vector<std::string> left;
  std::string sheet;
};

std::vector<Limited> run_under(const char* ulimit, const std::vector<int>& kibs,
                               const std::string& text, const std::string& options = "") {
  std::vector<Limited> out(kibs.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < kibs.size();) {
      ScratchDir dir;
      write_file(dir.path() / "in.txt", text);
      write_file(dir.path() / "out.wq1", kOldSheet);
      out[i].kib = kibs[i];
      out[i].result = run_shell(std::string("ulimit -") + ulimit + " " + std::to_string(kibs[i]) +
                                    " && exec \"$0\" " + options + "in.txt out.wq1",
                                dir.path());
      out[i].left = entries(dir.path());
      out[i].sheet = read_file(dir.path() / "out.wq1");
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(2u, std::min(6u, std::thread::hardware_concurrency())); ++t)
    threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return out;
}

// Checks one limited run; true when it completed.
bool check_limited(const Limited& l, const std::string& text) {
  SCOPED_TRACE("limit " + std::to_string(l.kib) + " KiB");
  const RunResult& r = l.result;
  EXPECT_EQ(r.term_signal, 0) << r.err;
  EXPECT_EQ(l.left, (std::vector<std::string>{"in.txt", "out.wq1"}));
  if (r.status == 0) {
    const std::string bytes = l.sheet;
    worksheet::Sheet sheet;
    worksheet::DecodeError err;
    EXPECT_TRUE(worksheet::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
        << err.what;
    static const auto expected = by_place(reference(text));
    EXPECT_EQ(by_place(sheet), expected);
    return true;
  }
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.rfind("Out of memory:  function "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n" + kTerminated)) << r.err;
  EXPECT_EQ(l.sheet, kOldSheet);
  return false;
}

std::vector<int> every(int from, int to, int step) {
  std::vector<int> v;
  for (int k = from; k <= to; k += step) v.push_back(k);
  return v;
}

const std::string& limited_text() {
  static const std::string text = table(600, 10);
  return text;
}

TEST(Limits, EveryAddressSpaceKeldyStartsUnder) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  const std::string& text = limited_text();
  // The lowest limit at which keldy itself runs: below it the loader fails, status 127.
  int low = 1024, high = 64 * 1024;
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    const auto r = run_under("v", {mid}, text);
    (r[0].result.status == 127 ? low : high) = mid;
  }
  const int first = high;
  // Every 5 KiB for 1 MiB from there, where the faults sat, then every 256 KiB up to a
  // limit that lets the run complete.
  int completed = 0, stops = 0;
  for (const Limited& l : run_under("v", every(first, first + 1024, 5), text))
    (check_limited(l, text) ? completed : stops)++;
  for (int kib = first + 1024 + 256; completed == 0 && kib < first + 256 * 1024; kib += 256)
    for (const Limited& l : run_under("v", {kib}, text))
      (check_limited(l, text) ? completed : stops)++;
  EXPECT_GT(stops, 0) << "no limit from " << first << " KiB stopped the run";
  EXPECT_GT(completed, 0) << "no limit let the run complete";
  std::cout << "address space limits from " << first << " KiB: " << stops << " stops, " << completed
            << " completed\n";
}

// The kept rows take memory beside what the analysis needs (the aligned mode's edges):
// where the analysis runs short, the text is read again without them; the cells are
// made from the kept rows through a cursor for each, in memory that the limit does not
// move. So a limit above one the run completes under lets it complete too, with the
// same worksheet.
TEST(Limits, EveryModeCompletesUnderEveryLimitAboveOneItCompletesUnder) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  std::string tabs = table(8191, 256), aligned;  // 16 MB, kept whole
  std::ranges::replace(tabs, ' ', '\t');
  std::string quoted = tabs;  // every tenth field quoted, a quote doubled in it
  for (std::size_t at = 0, field = 0; (at = quoted.find('\t', at)) != std::string::npos; ++at)
    if (++field % 10 == 0) {
      quoted.insert(at + 1, "\"a\"\"");
      at = quoted.find_first_of("\t\n", at + 5);
      if (at == std::string::npos) break;
      quoted.insert(at, "\"");
    }
  for (int line = 0; line < 8191; ++line)  // right-aligned in columns 8 wide
    for (int word = 0; word < 256; ++word) {
      const std::string figure = std::to_string(line * 1000 + word);
      aligned += std::string(8 - figure.size(), ' ') + figure + (word == 255 ? "\n" : "");
    }
  const struct {
    const char* options;
    const std::string& text;
  } cases[] = {{"-q -t ", tabs}, {"-q --csv -t ", quoted}, {"-q -a ", aligned}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ScratchDir dir;
    write_file(dir.path() / "in.txt", c.text);
    ASSERT_EQ(
        run_shell(std::string("exec \"$0\" ") + c.options + "in.txt out.wq1", dir.path()).status,
        0);
    const std::string expected = read_file(dir.path() / "out.wq1");
    int first = 0;
    for (const Limited& l : run_under("v", every(12 * 1024, 48 * 1024, 512), c.text, c.options)) {
      SCOPED_TRACE("limit " + std::to_string(l.kib) + " KiB");
      EXPECT_EQ(l.result.term_signal, 0) << l.result.err;
      EXPECT_EQ(l.left, (std::vector<std::string>{"in.txt", "out.wq1"}));
      if (l.result.status == 0) {
        if (first == 0) first = l.kib;
        EXPECT_EQ(l.sheet, expected);
      } else {
        EXPECT_EQ(first, 0) << "stopped above " << first << " KiB: " << l.result.err;
        EXPECT_EQ(l.sheet, kOldSheet);
      }
    }
    EXPECT_NE(first, 0) << "no limit let the run complete";
  }
}

TEST(Limits, EveryStackFrom64KiBTo1MiB) {
  const std::string& text = limited_text();
  int completed = 0;
  for (const Limited& l : run_under("s", every(64, 1024, 8), text))
    completed += check_limited(l, text);
  EXPECT_EQ(completed, (1024 - 64) / 8 + 1) << "a stack limit stopped the run";
}

// 7. A file system that keeps no permission bits (FAT through FUSE refuses chmod with
// ENOSYS): keldy makes its files there all the same, and replaces a worksheet there; a
// stream's copy there too.
TEST(Permissions, AFileSystemWithoutThemIsNoStop) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting through FUSE needs root here";
  for (const char* tool : {"/usr/bin/fusefat", "/usr/sbin/mkfs.fat", "/usr/bin/fusermount"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const fs::path image = dir.path() / "fat.img", at = dir.path() / "fat";
  fs::create_directory(at);
  ASSERT_EQ(run_program({"truncate", "-s", "16M", image.string()}, dir.path()).status, 0);
  ASSERT_EQ(run_program({"mkfs.fat", image.string()}, dir.path()).status, 0);
  const RunResult mounted =
      run_program({"fusefat", "-o", "rw+", image.string(), at.string()}, dir.path());
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  // Unmounted however the test ends, or its directory could not be removed.
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)run_program({"fusermount", "-u", at.string()}, at.parent_path()); }
  } unmount{at};
  const std::string text = table(50, 6);
  write_file(at / "t.txt", text);
  for (const char* when : {"new", "replacing"}) {
    SCOPED_TRACE(when);
    const RunResult r = run_keldy({"t.txt", "o.wq1"}, at);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kReportDone), std::string::npos);
    EXPECT_EQ(by_place(decoded(at / "o.wq1")), by_place(reference(text)));
    EXPECT_EQ(entries(at), (std::vector<std::string>{"o.wq1", "t.txt"}));
  }
  // A stream's copy there, where a file whose name is gone loses its bytes.
  RunOptions piped;
  piped.stdin_bytes = text;
  const RunResult r = run_keldy({"-", "s.wq1"}, at, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(by_place(decoded(at / "s.wq1")), by_place(reference(text)));
  EXPECT_EQ(entries(at), (std::vector<std::string>{"o.wq1", "s.wq1", "t.txt"}));
}

// 12. Free space beyond 2^63 bytes, and a text so large that what it needs passes 2^64:
// the figures are right whatever their size.
TEST(FreeSpace, FiguresBeyondSixtyThreeBits) {
  ScratchDir dir;
  if (const std::string why = Tmpfs::why_not(dir.path()); !why.empty()) GTEST_SKIP() << why;
  Tmpfs disk(dir.path() / "huge", "size=9E");  // 9 x 2^60 bytes
  const std::uint64_t free_bytes = disk.free_bytes();
  ASSERT_GT(free_bytes, std::uint64_t{1} << 63);
  write_file(disk.path() / "t.txt", table(20, 4));
  const RunResult done = run_keldy({"t.txt", "o.wq1"}, disk.path());
  EXPECT_EQ(done.status, 0) << done.err;
  // A sparse text of 4 EiB: six times it is 27670116110564327424 bytes.
  fs::resize_file(disk.path() / "t.txt", std::uint64_t{1} << 62);
  const RunResult r = run_keldy({"t.txt", "p.wq1"}, disk.path());
  EXPECT_EQ(r.status, 1);
  const std::string avail = std::to_string(disk.free_bytes());
  EXPECT_EQ(r.err, "Insufficient Disk Space on Drive " + disk.path().string() +
                       ".\nYou need 27670116110564327424 bytes, and there are only " + avail +
                       " bytes avail\nPlease move/delete some files before running KELDY\n");
}

}  // namespace
}  // namespace keldy::testing
