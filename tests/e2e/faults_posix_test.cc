// Faults around the built keldy: a full file system, a file size limit, paths that
// cannot work, interruption. A run that stops says what failed on standard error, ends
// with status 1 (128 + the signal when interrupted), leaves a worksheet that was at its
// path exactly as it was, and leaves every directory as it found it.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"
#include "support/texts.h"
#include "support/tmpfs.h"
#include "worksheet/decode.h"

namespace keldy::testing {
namespace {
using texts::kAnalyzing;
using texts::kDiskAccess;
using texts::kParsing;
using texts::kTerminated;

namespace fs = std::filesystem;

// What lies at the worksheet path before the run; a stopped run must leave it so.
const std::string kOldSheet = "an earlier worksheet, kept byte for byte\n";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every path under `dir`, relative to it, sorted; symbolic links are not followed.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A stopped run: nothing but these lines, and the status.
void expect_stop(const RunResult& r, const std::string& out, const std::string& err,
                 int status = 1) {
  EXPECT_EQ(r.term_signal, 0) << "killed by signal " << r.term_signal;
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
}

RunOptions size_limit(std::uint64_t bytes) {
  RunOptions o;
  o.file_size_limit = bytes;
  return o;
}

RunOptions signal_once(int sig, std::function<bool()> when) {
  RunOptions o;
  o.signal = sig;
  o.signal_when = std::move(when);
  return o;
}

// True once an entry of `dir` starts with `prefix`.
std::function<bool()> appears(const fs::path& dir, const std::string& prefix) {
  return [dir, prefix] {
    for (const std::string& name : entries(dir))
      if (name.starts_with(prefix)) return true;
    return false;
  };
}

// Empty when this process may mount a tmpfs, else why not.
std::string why_no_tmpfs() {
  ScratchDir probe;
  return Tmpfs::why_not(probe.path());
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string why = why_no_tmpfs();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Texts whose worksheets are six times their size, more than the free-space check asks
// a file system to hold: a first line of 21 one-letter words, then one-letter lines,
// each a label of 12 bytes. Their rows are kept in memory and written straight into the
// worksheet, so the disk fills, and a file-size limit bites, as the cells are written;
// the second text's counts still call for the disk-access notice.
const std::string kWideFirstLine = "a b c d e f g h i j k l m n o p q r s t u\n";
struct CellStage {
  const char* name;
  std::string text;
  const char* tmpfs;  ///< a file system the old worksheet shares with the new one
  std::string err_before;
};
const CellStage kCellStages[] = {
    // (2 + 1) x 1091 x 20 = 65460 bytes of column buffers; 2222 bytes, a worksheet of
    // 13369: with the old worksheet, 12288 bytes are left.
    {"column buffers within the legacy bound", kWideFirstLine + repeat("x\n", 1090), "size=16k",
     ""},
    // (2 + 1) x 3001 x 20 = 180060 bytes of column buffers: the notice; 36289 in 32768.
    {"column buffers beyond it", kWideFirstLine + repeat("x\n", 3000), "size=36k", kDiskAccess},
};
const std::string kCellsFull = "Error writing output file:  function parseit (";

TEST_F(FullDisk, WhileWritingTheCellsOfTextsThatFilledColumnFiles) {
  for (const CellStage& c : kCellStages) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Tmpfs disk(dir.path() / "out", c.tmpfs);
    // The work directory lies beside the worksheet.
    const fs::path text = dir.path() / "table.txt", sheet = disk.path() / "table.wq1";
    write_file(text, c.text);
    write_file(sheet, kOldSheet);
    const auto before = tree(dir.path());

    const RunResult r = run_keldy({text.string(), sheet.string()}, dir.path());

    expect_stop(
        r, kAnalyzing + kParsing,
        c.err_before + kCellsFull + sheet.string() + ": No space left on device)\n" + kTerminated);
    EXPECT_EQ(read_file(sheet), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// Texts whose worksheet fills up at a chosen stage. The file system holds a page for the
// old worksheet and the new worksheet's pages up to the stage.
struct WorksheetStage {
  const char* stage;
  std::string text;
  std::size_t whole;    ///< the size of its complete worksheet
  const char* tmpfs;    ///< a file system the old worksheet shares with the new one
  std::uint64_t fsize;  ///< a file size limit that stops this stage
  std::string out, err_before, what;
};
const WorksheetStage kWorksheetStages[] = {
    // An empty text, which the free-space check lets through a file system that the old
    // worksheet fills (its counts give the disk-access notice): its 18 bytes of frame
    // find no room, and pass a limit of 16 bytes.
    {"write_frame", "", 47, "size=4k", 16, kAnalyzing, kDiskAccess,
     "Error writing output file:  function: build1 ("},
    // 800 cells of 11 bytes: more than the two pages left, and than the limit.
    {"write_cells", repeat("1 2 3 4\n", 200), 8837, "size=12k", 4096, kAnalyzing + kParsing, "",
     "Error writing output file:  function parseit ("},
    // 4092 bytes before the end record, 4100 with it: only the end record does not fit.
    {"write_end", repeat("1 2\n", 183) + "abcdefghijklmno 2\n", 4100, "size=8k", 4096,
     kAnalyzing + kParsing, "", "Error writing output file:  function: build2 ("},
};

TEST_F(FullDisk, WhileWritingWorksheet) {
  for (const WorksheetStage& c : kWorksheetStages) {
    SCOPED_TRACE(c.stage);
    ScratchDir dir;
    Tmpfs disk(dir.path() / "out", c.tmpfs);
    const fs::path sheet = disk.path() / "table.wq1";
    write_file(dir.path() / "table.txt", c.text);
    write_file(sheet, kOldSheet);
    const auto before = tree(dir.path());

    const RunResult r = run_keldy({"table.txt", sheet.string()}, dir.path());

    expect_stop(
        r, c.out,
        c.err_before + c.what + sheet.string() + ": No space left on device)\n" + kTerminated);
    EXPECT_EQ(read_file(sheet), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// Standard output on a full file system that has room again by the end: the stream's
// error stays, and its reason is the one of the write that failed, read at that write.
// The worksheet is in place by then: the report that could not be written is a warning.
TEST_F(FullDisk, StandardOutputThatFailsOnceGivesTheReasonOfTheFailure) {
  ScratchDir dir;
  Tmpfs disk(dir.path() / "out", "size=4k");
  write_file(disk.path() / "filler", std::string(4096, 'f'));
  std::string text;  // disk access, so that its three lines flush standard output early
  for (int line = 0; line < 8191; ++line) text += repeat("12 ", 99) + "x\n";
  write_file(dir.path() / "table.txt", text);
  RunOptions room_again;  // once the worksheet is begun, long after the failed flush
  room_again.signal_when = [&] {
    if (!appears(dir.path(), ".table.wq1.keldy-")()) return false;
    fs::remove(disk.path() / "filler");
    return true;
  };

  const RunResult r = run_program({"bash", "-c", "exec \"$0\" table.txt table.wq1 >\"$1\"",
                                   KELDY_BINARY, (disk.path() / "stdout.txt").string()},
                                  dir.path(), room_again);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kDiskAccess + "Warning: could not write the report (No space left on device)\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out", "table.txt", "table.wq1"}));
}

TEST(FileSizeLimit, StopsTheStageThatHitsIt) {
  // Every file keldy writes is bound by the limit: the worksheet of wide texts hits
  // 1024 bytes as the cells are written...
  for (const CellStage& c : kCellStages) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "table.txt", c.text);
    write_file(dir.path() / "table.wq1", kOldSheet);
    const auto before = tree(dir.path());

    const RunResult r = run_keldy({"table.txt", "table.wq1"}, dir.path(), size_limit(1024));

    expect_stop(r, kAnalyzing + kParsing,
                c.err_before + kCellsFull + "table.wq1: File too large)\n" + kTerminated);
    EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
  // ...and at each of its stages.
  for (const WorksheetStage& c : kWorksheetStages) {
    SCOPED_TRACE(c.stage);
    ScratchDir dir;
    write_file(dir.path() / "table.txt", c.text);
    const RunResult whole = run_keldy({"table.txt", "whole.wq1"}, dir.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(read_file(dir.path() / "whole.wq1").size(), c.whole) << "the fixture's arithmetic";
    write_file(dir.path() / "table.wq1", kOldSheet);
    const auto before = tree(dir.path());

    const RunResult r = run_keldy({"table.txt", "table.wq1"}, dir.path(), size_limit(c.fsize));

    expect_stop(r, c.out, c.err_before + c.what + "table.wq1: File too large)\n" + kTerminated);
    EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

TEST(Refusal, PathsThatCannotWork) {
  const std::string text_bytes = "a b\nc d\n";
  const std::string create_failed = "Error opening output file:  function: build1 (";
  struct Case {
    const char* name;
    void (*setup)(const fs::path& dir);
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {"text is a directory",
       [](const fs::path& d) { fs::create_directory(d / "in.d"); },
       {"in.d", "table.wq1"},
       "",
       "Input file in.d is not a regular file:  function pre_flight\n" + kTerminated},
      {"same path twice",
       nullptr,
       {"table.txt", "table.txt"},
       "",
       "Output file table.txt is the input file:  function pre_flight\n" + kTerminated},
      {"worksheet is a hard link to the text",
       [](const fs::path& d) { fs::create_hard_link(d / "table.txt", d / "hard.txt"); },
       {"table.txt", "hard.txt"},
       "",
       "Output file hard.txt is the input file:  function pre_flight\n" + kTerminated},
      {"worksheet is a symbolic link to the text",
       [](const fs::path& d) { fs::create_symlink("table.txt", d / "soft.txt"); },
       {"table.txt", "soft.txt"},
       "",
       "Output file soft.txt is the input file:  function pre_flight\n" + kTerminated},
      {"text is a symbolic link to the worksheet",
       [](const fs::path& d) { fs::create_symlink("table.txt", d / "soft.txt"); },
       {"soft.txt", "table.txt"},
       "",
       "Output file table.txt is the input file:  function pre_flight\n" + kTerminated},
      // Replaced by a regular file, a device or a FIFO would be gone.
      {"worksheet is a FIFO",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "sheet.fifo").c_str(), 0600), 0); },
       {"table.txt", "sheet.fifo"},
       "",
       "Output file sheet.fifo is not a regular file:  function pre_flight\n" + kTerminated},
      {"worksheet is a link to a pipe, the run's own standard output",
       nullptr,
       {"table.txt", "/dev/stdout"},
       "",
       "Output file /dev/stdout is not a regular file:  function pre_flight\n" + kTerminated},
      {"worksheet is a directory",
       [](const fs::path& d) { fs::create_directory(d / "sheet.d"); },
       {"table.txt", "sheet.d"},
       "",
       create_failed + "sheet.d: Is a directory)\n" + kTerminated},
      {"worksheet in a missing directory",
       nullptr,
       {"table.txt", "missing/table.wq1"},
       "",
       create_failed + "missing/table.wq1: No such file or directory)\n" + kTerminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "table.txt", text_bytes);
    write_file(dir.path() / "table.wq1", kOldSheet);
    if (c.setup) c.setup(dir.path());
    const auto before = tree(dir.path());

    // A run that hangs is killed after ten seconds and fails the case.
    RunOptions deadline;
    deadline.signal = SIGKILL;
    deadline.signal_after = std::chrono::seconds(10);
    const RunResult r = run_keldy(c.args, dir.path(), deadline);

    expect_stop(r, c.out, c.err);
    EXPECT_EQ(read_file(dir.path() / "table.txt"), text_bytes);
    EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

TEST(Replacement, KeepsTheModeOfTheOldWorksheetAndGivesANewOneTheUmasks) {
  ScratchDir dir;
  write_file(dir.path() / "table.txt", "a b\nc d\n");
  write_file(dir.path() / "old.wq1", kOldSheet);
  fs::permissions(dir.path() / "old.wq1",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::string with_umask_027 = "umask 027 && exec \"$0\" \"$@\"";
  for (const char* sheet : {"old.wq1", "new.wq1"}) {
    const RunResult r =
        run_program({"sh", "-c", with_umask_027, KELDY_BINARY, "table.txt", sheet}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
  }
  struct stat old_st {
  }, new_st{};
  ASSERT_EQ(::stat((dir.path() / "old.wq1").c_str(), &old_st), 0);
  ASSERT_EQ(::stat((dir.path() / "new.wq1").c_str(), &new_st), 0);
  EXPECT_EQ(old_st.st_mode & 07777, 0604u);
  EXPECT_EQ(new_st.st_mode & 07777, 0640u);  // 0666 less the umask
  EXPECT_EQ(read_file(dir.path() / "old.wq1"), read_file(dir.path() / "new.wq1"));
}

// A conversion that runs long enough to be interrupted: 8191 lines of 250 words.
class Interruption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = std::make_unique<ScratchDir>();
    std::string text;
    for (int line = 0; line < 8191; ++line) {
      for (int word = 0; word < 250; ++word)
        text += (word % 3 == 0 ? "w" + std::to_string(word) : std::to_string(line * word % 99991)) +
                (word == 249 ? "\n" : " ");
    }
    write_file(text_path(), text);
  }
  static void TearDownTestSuite() { store_.reset(); }
  static fs::path text_path() { return store_->path() / "big.txt"; }

 private:
  static inline std::unique_ptr<ScratchDir> store_;
};

TEST_F(Interruption, RemovesTheRunsFilesAndKeepsTheOldWorksheet) {
  struct Case {
    int signal;
    const char* when;  ///< sent once an entry of the directory starts with this
  };
  std::vector<Case> cases;
  // Every signal that a user or the system sends to end a process, during the split...
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                  SIGPROF, SIGXCPU})
    cases.push_back({sig, ".keldy-"});
  // ...and some during the cell pass, when the unfinished worksheet exists.
  for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGUSR1}) cases.push_back({sig, ".table.wq1.keldy-"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " once " + c.when + "* exists");
    ScratchDir dir;
    write_file(dir.path() / "table.wq1", kOldSheet);
    const auto before = tree(dir.path());

    const RunResult r = run_keldy({text_path().string(), "table.wq1"}, dir.path(),
                                  signal_once(c.signal, appears(dir.path(), c.when)));

    EXPECT_EQ(r.term_signal, 0) << "killed by signal " << r.term_signal;
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_TRUE(kDiskAccess.starts_with(r.err)) << r.err;  // no other message
    EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

TEST_F(Interruption, CrashSignalsStayCrashes) {
  // A crash must stay visible to whoever watches the run: no handler hides it.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    const RunResult r = run_keldy({text_path().string(), "table.wq1"}, dir.path(),
                                  signal_once(sig, appears(dir.path(), ".keldy-")));
#ifdef KELDY_SANITIZE
    // The sanitizers report a fault signal of their own, then end the run.
    if (r.term_signal != sig && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)) {
      EXPECT_NE(r.err.find("Sanitizer"), std::string::npos) << r.err;
      continue;
    }
#endif
    EXPECT_EQ(r.term_signal, sig) << "status " << r.status;
  }
}

TEST_F(Interruption, ASignalOnceTheWorksheetIsInPlaceCannotFailTheRun) {
  for (int sig : {SIGQUIT, SIGTERM, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    const RunResult r = run_keldy({text_path().string(), "table.wq1"}, dir.path(),
                                  signal_once(sig, appears(dir.path(), "table.wq1")));
    EXPECT_EQ(r.term_signal, 0) << "killed by signal " << r.term_signal;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"table.wq1"});
  }
}

TEST_F(Interruption, HangupIgnoredByTheParentStaysIgnored) {
  ScratchDir dir;
  write_file(dir.path() / "table.wq1", kOldSheet);

  // nohup ignores SIGHUP and starts keldy, which must not catch it again.
  const RunResult r = run_program({"nohup", KELDY_BINARY, text_path().string(), "table.wq1"},
                                  dir.path(), signal_once(SIGHUP, appears(dir.path(), ".keldy-")));

  EXPECT_EQ(r.term_signal, 0) << "killed by signal " << r.term_signal;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kDiskAccess);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"table.wq1"});
  const std::string bytes = read_file(dir.path() / "table.wq1");
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  EXPECT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << err.what << " at " << err.offset;
  EXPECT_EQ(sheet.cells.size(), 8191u * 250 + 1);  // every word, and the empty one at the end
}

// How a run ends when its surroundings fail it at the very end, or hold it to less
// than it would take: the worksheet appears only when the status says it did.
TEST(Endings, TheStatusAlwaysTellsWhetherTheWorksheetWasWritten) {
  std::string table;  // 30 columns, and large enough to outlast a reader that quits
  for (int row = 0; row < 2000; ++row) {
    for (int col = 0; col < 30; ++col) table += std::to_string(row * 30 + col) + " ";
    table += "x\n";
  }
  const std::string name240(240, 'w');
  const struct {
    const char* name;
    std::string shell;  // run by bash; $0 is keldy
    std::string sheet;  // the worksheet path
    int status;
    std::string err;  // the end of standard error
    bool written;     // whether the worksheet is the new one
  } cases[] = {
      {"standard output is a pipe closed early",
       "\"$0\" table.txt table.wq1 | (exec 0<&-; true); exit ${PIPESTATUS[0]}", "table.wq1",
       128 + SIGPIPE, "", false},
      // The report comes once the worksheet is in place: failing to write it fails nothing.
      {"standard output is a full device", "\"$0\" table.txt table.wq1 >/dev/full", "table.wq1", 0,
       "Warning: could not write the report (No space left on device)\n", true},
      // Kept in memory, the table needs no column file: the counts' notice alone.
      {"fewer descriptors than column files would take",
       "ulimit -n 20; exec \"$0\" table.txt table.wq1", "table.wq1", 0, kDiskAccess, true},
      {"a file size limit, the signal at its default",
       "ulimit -f 8; exec \"$0\" table.txt table.wq1", "table.wq1", 1,
       "Error writing output file:  function parseit (table.wq1: File too large)\n" + kTerminated,
       false},
      {"a worksheet name as long as a name may be", "exec \"$0\" table.txt " + name240, name240, 0,
       kDiskAccess, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "table.txt", table);
    write_file(dir.path() / c.sheet, kOldSheet);
    const RunResult r = run_program({"bash", "-c", c.shell, KELDY_BINARY}, dir.path());
    // A pipe that its reader closes only once the worksheet is in place fails the
    // report alone: a warning, and the run stands.
    const bool closed_late = c.status == 128 + SIGPIPE && r.status == 0;
    EXPECT_EQ(closed_late ? 0 : c.status, r.status) << r.err;
    EXPECT_TRUE(r.err.ends_with(closed_late ? "Warning: could not write the report (Broken pipe)\n"
                                            : c.err))
        << "standard error: " << r.err;
    const std::string sheet = read_file(dir.path() / c.sheet);
    if (c.written || closed_late) {
      worksheet::Sheet decoded;
      worksheet::DecodeError err;
      EXPECT_TRUE(worksheet::decode(
          std::span(reinterpret_cast<const std::uint8_t*>(sheet.data()), sheet.size()), decoded,
          err))
          << err.what;
      EXPECT_EQ(30, decoded.end_col);
      EXPECT_EQ(2000u * 31 + 1, decoded.cells.size());
    } else {
      EXPECT_EQ(kOldSheet, sheet);
    }
    std::vector<std::string> left{c.sheet, "table.txt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, entries(dir.path()));
  }
}

}  // namespace
}  // namespace keldy::testing
