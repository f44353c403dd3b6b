// The built keldy replacing a worksheet that is someone's: the file keeps its owner,
// group, mode and names, a worksheet that a rename would make another file is written
// over in place, and whatever the run will be refused is refused before any work.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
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

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kReportDone = "\nKELDY has finished processing your text file.\n";
const std::string kCreateFailed = "Error opening output file:  function: build1 (";
const std::string kNoAttributes = "\x01";  // a setup's answer where chattr cannot be had

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// keldy where the user nobody may run it: the build tree may lie where only root may
// enter, so a copy in a directory of its own.
class BinaryForNobody {
 public:
  BinaryForNobody() {
    std::string dir = (fs::temp_directory_path() / "keldy-binary-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (!ec && fs::copy_file(KELDY_BINARY, dir_ / "keldy", ec) && !ec)
      path_ = (dir_ / "keldy").string();
  }
  ~BinaryForNobody() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  BinaryForNobody(const BinaryForNobody&) = delete;
  BinaryForNobody& operator=(const BinaryForNobody&) = delete;
  const std::string& path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_ = KELDY_BINARY;
};

// Runs keldy with `args` as the user nobody, in no other group than nogroup unless
// `group` is given; the tests that need it run as root.
RunResult run_as_nobody(const std::vector<std::string>& args, const fs::path& cwd,
                        const RunOptions& options = {}, const std::string& group = "") {
  static const BinaryForNobody binary;
  std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534",
                                group.empty() ? "--clear-groups" : "--groups=" + group,
                                binary.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, options);
}

std::string why_not_root() {
  if (::geteuid() != 0) return "files of another user need root to make";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "running as nobody needs setpriv";
  return "";
}

// A directory anyone may enter, for files of several users.
fs::path shared_dir(const fs::path& in, fs::perms extra = fs::perms::none) {
  const fs::path d = in / "shared";
  fs::create_directory(d);
  fs::permissions(d, fs::perms::all | extra);
  return d;
}

void expect_sheet_of(const fs::path& p, const std::string& text) {
  EXPECT_EQ(by_place(decoded(p)), by_place(reference(text)));
}

// 1. Root replaces another user's worksheet: owner, group and permission bits stay,
// never a set-ID bit; a second name sees the new worksheet.
TEST(Identity, RootKeepsTheOwnerGroupAndModeOfTheFileItReplaces) {
  if (const std::string why = why_not_root(); !why.empty()) GTEST_SKIP() << why;
  const std::string text = table(20, 5);
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    unsigned mode, kept;
  } cases[] = {
      {"nobody's, private to nobody", kNobody, kNogroup, 0600, 0600},
      {"root's, its group nogroup's", 0, kNogroup, 0640, 0640},
      {"nobody's, set-ID and sticky", kNobody, kNogroup, 06777, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "t.txt", text);
    const fs::path sheet = dir.path() / "o.wq1";
    write_file(sheet, kOldSheet);
    ASSERT_EQ(::chown(sheet.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(sheet.c_str(), c.mode), 0);

    const RunResult r = run_keldy({"t.txt", "o.wq1"}, dir.path());

    EXPECT_EQ(r.status, 0) << r.err;
    const struct stat st = stat_of(sheet);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.kept);
    expect_sheet_of(sheet, text);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "t.txt"}));
  }
}

// 1, 2. Where a rename would make the worksheet another file, it is written over in
// place: a file with a second name, and another's file in a sticky directory. In a
// shared directory without the sticky bit a rename is allowed, and replaces it as the
// user's own.
TEST(Identity, AFileARenameWouldChangeIsWrittenInPlace) {
  if (const std::string why = why_not_root(); !why.empty()) GTEST_SKIP() << why;
  const std::string text = table(30, 6);
  const struct {
    const char* name;
    fs::perms dir_extra;
    bool as_nobody, second_name;
    unsigned mode, kept;
    bool same_file;
    uid_t owner_after;
  } cases[] = {
      {"root's, with a second name", fs::perms::none, false, true, 0644, 0644, true, 0},
      {"root's set-ID file, with a second name", fs::perms::none, false, true, 06755, 0755, true,
       0},
      {"root's in a sticky directory, written by nobody", fs::perms::sticky_bit, true, false, 0666,
       0666, true, 0},
      {"root's set-ID file in a sticky directory", fs::perms::sticky_bit, true, false, 06666, 0666,
       true, 0},
      {"root's, a second name, written by nobody", fs::perms::none, true, true, 0666, 0666, true,
       0},
      {"root's, a second name, that nobody may write but not read", fs::perms::none, true, true,
       0622, 0622, true, 0},
      {"root's in a shared directory, written by nobody", fs::perms::none, true, false, 0666, 0666,
       false, kNobody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // nobody may enter
    const fs::path shared = shared_dir(dir.path(), c.dir_extra);
    write_file(shared / "t.txt", text);
    const fs::path sheet = shared / "o.wq1";
    write_file(sheet, kOldSheet);
    ASSERT_EQ(::chmod(sheet.c_str(), c.mode), 0);
    if (c.second_name) fs::create_hard_link(sheet, dir.path() / "other.wq1");
    const struct stat before = stat_of(sheet);

    const RunResult r = c.as_nobody ? run_as_nobody({"t.txt", "o.wq1"}, shared)
                                    : run_keldy({"t.txt", "o.wq1"}, shared);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.find(kReportDone) != std::string::npos) << r.out;
    const struct stat after = stat_of(sheet);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
    EXPECT_EQ(after.st_uid, c.owner_after);
    EXPECT_EQ(after.st_mode & 07777, c.kept);
    expect_sheet_of(sheet, text);
    if (c.second_name) {
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_EQ(read_file(dir.path() / "other.wq1"), read_file(sheet));
    }
    EXPECT_EQ(entries(shared), (std::vector<std::string>{"o.wq1", "t.txt"}));
  }
}

// 1. A user who may not give the worksheet its owner gives it its group, where the user
// belongs to that group; elsewhere the worksheet is the user's, group and all.
TEST(Identity, AUserWhoMayNotGiveTheOwnerKeepsTheGroupItBelongsTo) {
  if (const std::string why = why_not_root(); !why.empty()) GTEST_SKIP() << why;
  constexpr gid_t kTheFilesGroup = 4242;
  const std::string text = table(20, 5);
  for (bool member : {true, false}) {
    SCOPED_TRACE(member ? "nobody in the file's group" : "nobody outside the file's group");
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // nobody may enter
    const fs::path shared = shared_dir(dir.path());
    write_file(shared / "t.txt", text);
    const fs::path sheet = shared / "o.wq1";
    write_file(sheet, kOldSheet);
    ASSERT_EQ(::chown(sheet.c_str(), 0, kTheFilesGroup), 0);
    ASSERT_EQ(::chmod(sheet.c_str(), 0666), 0);

    const RunResult r =
        run_as_nobody({"t.txt", "o.wq1"}, shared, {}, member ? std::to_string(kTheFilesGroup) : "");

    EXPECT_EQ(r.status, 0) << r.err;
    const struct stat st = stat_of(sheet);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, member ? kTheFilesGroup : kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    expect_sheet_of(sheet, text);
  }
}

std::string why_no_tmpfs() {
  ScratchDir probe;
  return Tmpfs::why_not(probe.path());
}

// 1. The in-place path with too little room: the reservation fails before any byte of
// the old worksheet changes, and what it may have added is cut away again.
TEST(Identity, InPlaceWithTooLittleRoomLeavesTheOldWorksheet) {
  if (const std::string why = why_no_tmpfs(); !why.empty()) GTEST_SKIP() << why;
  // One-digit integers: eleven bytes of worksheet for two of text, so that a disk with
  // room for the run (five times the text) and the worksheet once has none for it twice.
  std::string text;
  for (int line = 0; line < 2000; ++line) text += "1 2 3 4 5 6 7 8 9 0\n";  // 40000 bytes
  ScratchDir dir;
  Tmpfs disk(dir.path() / "disk", "size=360k");
  write_file(disk.path() / "t.txt", text);
  write_file(disk.path() / "o.wq1", kOldSheet);
  fs::create_hard_link(disk.path() / "o.wq1", disk.path() / "other.wq1");
  fs::create_symlink("o.wq1", disk.path() / "link.wq1");

  // The stop names the worksheet as given, a link too, not the file it leads to.
  for (const std::string given : {"o.wq1", "link.wq1"}) {
    SCOPED_TRACE(given);
    const RunResult r = run_keldy({"t.txt", given}, disk.path());

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Error writing output file:  function main (" + given +
                                ": No space left on device)\n" + kTerminated))
        << r.err;
    EXPECT_EQ(r.out.find(kReportDone), std::string::npos) << r.out;
    EXPECT_EQ(read_file(disk.path() / "o.wq1"), kOldSheet);
    EXPECT_EQ(stat_of(disk.path() / "o.wq1").st_nlink, 2u);
    EXPECT_EQ(entries(disk.path()),
              (std::vector<std::string>{"link.wq1", "o.wq1", "other.wq1", "t.txt"}));
  }
}

// 1. Where the file system cannot reserve room itself, the C library reserves it by
// reading the file's blocks and writing zeros into those it finds empty, so the old
// worksheet is open for reading too. strace makes the system call fail as such a file
// system does.
TEST(Identity, InPlaceWhereTheFileSystemCannotReserveRoom) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  // strace fails the calls it traces, and says nothing of them.
  const std::vector<std::string> without_fallocate{"strace",
                                                   "-f",
                                                   "-qq",
                                                   "-o",
                                                   "/dev/null",
                                                   "-e",
                                                   "trace=fallocate",
                                                   "-e",
                                                   "inject=fallocate:error=EOPNOTSUPP"};
  auto argv = without_fallocate;
  argv.push_back("true");
  if (run_program(argv, dir.path()).status != 0) GTEST_SKIP() << "strace may not trace here";
  const std::string text = table(200, 6);
  write_file(dir.path() / "t.txt", text);
  const fs::path sheet = dir.path() / "o.wq1";
  write_file(sheet, std::string(3 * 4096, 'o'));  // blocks that the reservation reads
  fs::create_hard_link(sheet, dir.path() / "other.wq1");

  argv = without_fallocate;
#ifdef KELDY_SANITIZE
  argv.insert(argv.end(), {"env", "ASAN_OPTIONS=detect_leaks=0"});  // no leak check under ptrace
#endif
  argv.insert(argv.end(), {KELDY_BINARY, "t.txt", "o.wq1"});
  const RunResult r = run_program(argv, dir.path());

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kReportDone), std::string::npos) << r.out;
  expect_sheet_of(sheet, text);
  EXPECT_EQ(read_file(dir.path() / "other.wq1"), read_file(sheet));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "other.wq1", "t.txt"}));
}

// 1. A worksheet to be written in place that someone who may write its directory turns
// into a symbolic link during the run: the run writes through no link, and the file
// the link leads to keeps its bytes.
TEST(Identity, InPlaceWritesThroughNoLinkPutInTheWorksheetsPlace) {
  std::string text;
  for (int line = 0; line < 4000; ++line) text += table(1, 40);
  ScratchDir dir;
  write_file(dir.path() / "t.txt", text);
  const fs::path sheet = dir.path() / "o.wq1", precious = dir.path() / "precious";
  write_file(sheet, kOldSheet);
  fs::create_hard_link(sheet, dir.path() / "other.wq1");
  write_file(precious, "someone else's bytes\n");
  RunOptions swapped;  // once the unfinished worksheet is there
  swapped.signal_when = [&] {
    for (const std::string& name : entries(dir.path())) {
      if (!name.starts_with(".o.wq1.keldy-")) continue;
      // In one step: the run never finds the name missing.
      fs::create_symlink("precious", dir.path() / "swap");
      fs::rename(dir.path() / "swap", sheet);
      return true;
    }
    return false;
  };

  const RunResult r = run_keldy({"t.txt", "o.wq1"}, dir.path(), swapped);

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      "Error writing output file:  function main (o.wq1: Too many levels of symbolic links)\n" +
      kTerminated))
      << r.err;
  EXPECT_TRUE(read_file(precious) == "someone else's bytes\n") << "written through the link";
  EXPECT_EQ(read_file(dir.path() / "other.wq1"), kOldSheet);
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"o.wq1", "other.wq1", "precious", "t.txt"}));
}

// 1. A signal while the worksheet is copied in place cannot end the run: the copy
// goes on to the end, and the status is 0.
TEST(Identity, ASignalDuringTheCopyInPlaceLeavesAWholeWorksheet) {
  std::string text;
  for (int line = 0; line < 8191; ++line) text += table(1, 60);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    write_file(dir.path() / "t.txt", text);
    const fs::path sheet = dir.path() / "o.wq1";
    write_file(sheet, kOldSheet);
    fs::create_hard_link(sheet, dir.path() / "other.wq1");
    RunOptions during_copy;  // once the old worksheet begins to change
    during_copy.signal = sig;
    during_copy.signal_when = [&] {
      std::error_code ec;
      return fs::file_size(sheet, ec) != kOldSheet.size() && !ec;
    };

    const RunResult r = run_keldy({"t.txt", "o.wq1"}, dir.path(), during_copy);

    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kReportDone), std::string::npos) << r.out;
    const worksheet::Sheet s = decoded(sheet);
    EXPECT_EQ(s.cells.size(), 8191u * 60 + 1);
    EXPECT_EQ(read_file(dir.path() / "other.wq1"), read_file(sheet));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "other.wq1", "t.txt"}));
  }
}

// 4. Runs that would write one worksheet in place take turns: ten runs at once on a
// worksheet with a second name, again and again, always leave exactly one run's
// worksheet, and every run succeeds.
TEST(TakingTurns, TenRunsAtOnceInPlaceLeaveOneRunsWholeWorksheet) {
  constexpr int kRuns = 10, kRounds = 100;
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  // Worksheets of different sizes, so that the end of one over another shows; each as
  // the run alone writes it.
  std::vector<std::string> alone;
  for (int i = 0; i < kRuns; ++i) {
    const std::string text = "t" + std::to_string(i) + ".txt";
    write_file(dir.path() / text, table(200 + 40 * i, 8));
    ASSERT_EQ(run_keldy({"-q", text, "alone.wq1"}, dir.path()).status, 0);
    alone.push_back(read_file(dir.path() / "alone.wq1"));
  }
  // All ten started together by one shell, each run's status and standard error kept
  // outside the worksheet's directory.
  std::string script = "cd work || exit 1\n";
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    script +=
        "( \"$1\" -q ../t" + n + ".txt o.wq1 2>../err" + n + "; echo $? >../status" + n + " ) &\n";
  }
  script += "wait\n";
  const std::string waiting = "Waiting for another program to finish writing o.wq1\n";
  int waited = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_file(work / "o.wq1", kOldSheet);
    fs::create_hard_link(work / "o.wq1", work / "other.wq1");

    ASSERT_EQ(run_program({"sh", "-c", script, "sh", KELDY_BINARY}, dir.path()).status, 0);

    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(read_file(dir.path() / ("status" + n)), "0\n") << "run " << i;
      const std::string err = read_file(dir.path() / ("err" + n));
      EXPECT_TRUE(err.empty() || err == waiting) << "run " << i << ": " << err;
      waited += err == waiting ? 1 : 0;
    }
    const std::string got = read_file(work / "o.wq1");
    EXPECT_NE(std::find(alone.begin(), alone.end(), got), alone.end())
        << "no run's worksheet, " << got.size() << " bytes";
    EXPECT_EQ(run_program({WQ1DUMP_BINARY, "--check", "o.wq1"}, work).status, 0);
    EXPECT_EQ(read_file(work / "other.wq1"), got);
    EXPECT_EQ(entries(work), (std::vector<std::string>{"o.wq1", "other.wq1"}));
    if (::testing::Test::HasFailure()) break;
    fs::remove(work / "o.wq1");
    fs::remove(work / "other.wq1");
  }
  std::cout << waited << " of " << kRuns * kRounds << " runs waited for their turn\n";
}

// Whether a run waits on the lock of `sheet` now: the system lists the waiter.
bool someone_waits_on(const fs::path& sheet) {
  const std::string inode = ":" + std::to_string(stat_of(sheet).st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// 4. Another program's lock on the worksheet, of either kind, makes a run that would
// write it in place wait, and say so once, naming the worksheet as the user gave it;
// it writes nothing until the lock goes. Ctrl-C still ends a run that waits, with
// nothing of the run left and the old worksheet as it was.
TEST(TakingTurns, AnotherProgramsLockMakesTheRunWaitAndCtrlCStillEndsIt) {
  const auto take_flock = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); };
  const auto take_ofd = [](int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole);
  };
  const struct {
    const char* name;
    std::function<int(int)> lock;
    int signal;
  } cases[] = {
      {"a flock, let go", take_flock, 0},
      {"an open file description lock, let go", take_ofd, 0},
      {"a flock, and Ctrl-C while the run waits", take_flock, SIGINT},
      {"an open file description lock, and Ctrl-C", take_ofd, SIGINT},
  };
  const std::string text = table(50, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "t.txt", text);
    const fs::path sheet = dir.path() / "o.wq1";
    write_file(sheet, kOldSheet);
    fs::create_hard_link(sheet, dir.path() / "other.wq1");
    fs::create_symlink("o.wq1", dir.path() / "link.wq1");
    const int held = ::open(sheet.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(c.lock(held), 0);
    bool untouched_while_locked = false;
    RunOptions waiting;
    waiting.signal = c.signal;
    waiting.signal_when = [&] {
      if (!someone_waits_on(sheet)) return false;
      untouched_while_locked = read_file(sheet) == kOldSheet;
      if (c.signal == 0) ::close(held);  // the other program is done
      return true;
    };

    const RunResult r = run_keldy({"t.txt", "link.wq1"}, dir.path(), waiting);

    if (c.signal != 0) ::close(held);
    EXPECT_TRUE(untouched_while_locked);
    if (c.signal == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "Waiting for another program to finish writing link.wq1\n");
      EXPECT_NE(r.out.find(kReportDone), std::string::npos) << r.out;
      expect_sheet_of(sheet, text);
      EXPECT_EQ(read_file(dir.path() / "other.wq1"), read_file(sheet));
    } else {
      EXPECT_EQ(r.status, 128 + c.signal) << r.err;
      EXPECT_EQ(r.err, "Waiting for another program to finish writing link.wq1\n");
      EXPECT_EQ(r.out.find(kReportDone), std::string::npos) << r.out;
      EXPECT_EQ(read_file(sheet), kOldSheet);
    }
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"link.wq1", "o.wq1", "other.wq1", "t.txt"}));
  }
}

// 4. A program that held the lock and put a new file under the worksheet's name (as an
// editor saves by a rename) leaves the run waiting on a file no name leads to: the
// run writes the file the name now leads to, not the one it waited for.
TEST(TakingTurns, AFilePutUnderTheNameWhileTheRunWaitsIsTheOneWritten) {
  const std::string text = table(50, 6);
  ScratchDir dir;
  write_file(dir.path() / "t.txt", text);
  const fs::path sheet = dir.path() / "o.wq1";
  write_file(sheet, kOldSheet);
  fs::create_hard_link(sheet, dir.path() / "other.wq1");
  const int held = ::open(sheet.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string saved = "the other program's own file";
  RunOptions waiting;
  waiting.signal_when = [&] {
    if (!someone_waits_on(sheet)) return false;
    write_file(dir.path() / "saved.tmp", saved);
    fs::rename(dir.path() / "saved.tmp", sheet);
    ::close(held);  // the other program is done
    return true;
  };

  const RunResult r = run_keldy({"t.txt", "o.wq1"}, dir.path(), waiting);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Waiting for another program to finish writing o.wq1\n");
  expect_sheet_of(sheet, text);
  EXPECT_EQ(read_file(dir.path() / "other.wq1"), kOldSheet);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "other.wq1", "t.txt"}));
}

// Why the tests of ACLs and extended attributes cannot run here, or "".
std::string why_no_attributes(const fs::path& dir) {
  for (const char* tool : {"getfacl", "setfacl", "getfattr", "setfattr"})
    if (run_program({"sh", "-c", std::string("command -v ") + tool}, dir).status != 0)
      return std::string(tool) + " is not installed (Debian packages acl and attr)";
  write_file(dir / "probe", "");
  if (run_program({"setfattr", "-n", "user.probe", "-v", "1", "probe"}, dir).status != 0)
    return "the file system refuses user. attributes (as tmpfs did before Linux 6.6)";
  if (run_program({"setfacl", "-m", "u:nobody:r", "probe"}, dir).status != 0)
    return "the file system keeps no ACLs";
  fs::remove(dir / "probe");
  return "";
}

// What getfacl and getfattr say of `name`: its ACL, and every extended attribute.
std::string acl_and_attributes(const fs::path& dir, const std::string& name) {
  const RunResult acl = run_program({"getfacl", "-c", name}, dir);
  const RunResult attributes = run_program({"getfattr", "-d", "-m", "-", name}, dir);
  EXPECT_EQ(acl.status, 0) << acl.err;
  EXPECT_EQ(attributes.status, 0) << attributes.err;
  return acl.out + attributes.out;
}

// 5. Replacing keeps the ACL and the extended attributes exactly: an ACL whose mask
// lets more than the owning group gets no group write onto the new file, a directory's
// default ACL adds none to a file that had none, and where the new file cannot be given
// an attribute, the old one is written in place and keeps its own.
TEST(Attributes, TheAclAndTheExtendedAttributesAreKeptExactly) {
  {
    ScratchDir probe;
    if (const std::string why = why_no_attributes(probe.path()); !why.empty()) GTEST_SKIP() << why;
  }
  const std::string text = table(20, 5);
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> on_directory, on_sheet;  // commands, in order
    unsigned mode;
    bool as_nobody, same_file;
  } cases[] = {
      {"an ACL whose mask gives more than the owning group, and a user. attribute",
       {},
       {{"setfacl", "-m", "u:nobody:rw,g::r,m::rw", "o.wq1"},
        {"setfattr", "-n", "user.note", "-v", "kept", "o.wq1"}},
       0640,
       false,
       false},
      {"no ACL, in a directory whose default ACL would give one",
       {{"setfacl", "-d", "-m", "u:nobody:rw", "."}},
       {{"setfacl", "-b", "o.wq1"}, {"setfattr", "-n", "user.note", "-v", "kept", "o.wq1"}},
       0640,
       false,
       false},
      {"an attribute nobody may not give, on root's file that nobody writes through its ACL",
       {},
       {{"setfacl", "-m", "u:nobody:rw,g::r,m::rw", "o.wq1"},
        {"setfattr", "-n", "security.keldy", "-v", "root's", "o.wq1"}},
       0644,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && !why_not_root().empty()) {
      std::cout << "skipped, " << why_not_root() << ": " << c.name << "\n";
      continue;
    }
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // nobody may enter
    const fs::path shared = c.as_nobody ? shared_dir(dir.path()) : dir.path();
    for (const auto& command : c.on_directory) ASSERT_EQ(run_program(command, shared).status, 0);
    write_file(shared / "t.txt", text);
    const fs::path sheet = shared / "o.wq1";
    write_file(sheet, kOldSheet);
    ASSERT_EQ(::chmod(sheet.c_str(), c.mode), 0);
    for (const auto& command : c.on_sheet) ASSERT_EQ(run_program(command, shared).status, 0);
    const std::string before = acl_and_attributes(shared, "o.wq1");
    const struct stat was = stat_of(sheet);

    const RunResult r = c.as_nobody ? run_as_nobody({"t.txt", "o.wq1"}, shared)
                                    : run_keldy({"t.txt", "o.wq1"}, shared);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_sheet_of(sheet, text);
    const struct stat is = stat_of(sheet);
    EXPECT_EQ(is.st_ino == was.st_ino, c.same_file);
    EXPECT_EQ(is.st_uid, was.st_uid);
    EXPECT_EQ(is.st_mode & 07777, was.st_mode & 07777);
    EXPECT_EQ(acl_and_attributes(shared, "o.wq1"), before);
    EXPECT_EQ(entries(shared), (std::vector<std::string>{"o.wq1", "t.txt"}));
  }
}

// 5. An attribute's value is read by asking its size and then reading it: an empty
// value that another program fills in between is copied as it was when asked, never
// as as many zero bytes as it has grown to. strace makes the reading give that size,
// as the system does when a value has grown and no room was offered.
TEST(Attributes, AValueThatGrowsAsItIsReadIsNeverCopiedAsZeros) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  if (const std::string why = why_no_attributes(dir.path()); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> grown{"strace",
                                       "-f",
                                       "-qq",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "trace=lgetxattr",
                                       "-e",
                                       "inject=lgetxattr:retval=4:when=2"};
  auto argv = grown;
  argv.push_back("true");
  if (run_program(argv, dir.path()).status != 0) GTEST_SKIP() << "strace may not trace here";
  const std::string text = table(20, 5);
  write_file(dir.path() / "t.txt", text);
  write_file(dir.path() / "o.wq1", kOldSheet);
  ASSERT_EQ(run_program({"setfattr", "-n", "user.empty", "o.wq1"}, dir.path()).status, 0);
  const std::string before = acl_and_attributes(dir.path(), "o.wq1");

  argv = grown;
#ifdef KELDY_SANITIZE
  argv.insert(argv.end(), {"env", "ASAN_OPTIONS=detect_leaks=0"});  // no leak check under ptrace
#endif
  argv.insert(argv.end(), {KELDY_BINARY, "t.txt", "o.wq1"});
  const RunResult r = run_program(argv, dir.path());

  EXPECT_EQ(r.status, 0) << r.err;
  expect_sheet_of(dir.path() / "o.wq1", text);
  EXPECT_EQ(acl_and_attributes(dir.path(), "o.wq1"), before);
}

// 3. What the run would be refused at its end is refused before any work, with the
// worksheet's open stop and the system's reason, and nothing is written.
TEST(Refusal, WhatTheWorksheetsCreationWouldRefuseIsRefusedFirst) {
  const bool root = ::geteuid() == 0;
  // A path as long as a path may be, less what the temporary name adds to it.
  const auto long_path = [](const fs::path& d) {
    std::string rel;
    const std::string part(200, 'd');
    while (rel.size() + part.size() + 1 < PATH_MAX - 40) {
      rel += part + "/";
      fs::create_directory(d / rel);
    }
    return rel + std::string(PATH_MAX - 10 - rel.size(), 'w');
  };
  struct Case {
    const char* name;
    bool needs_root;
    std::function<std::string(const fs::path&)> setup;  // the worksheet path
    std::string reason;
    bool as_nobody = false;
  };
  const Case cases[] = {
      {"an empty name", false, [](const fs::path&) { return std::string(); },
       "No such file or directory"},
      {"a new name ending in /", false, [](const fs::path&) { return std::string("new.wq1/"); },
       "Is a directory"},
      {"a file's name ending in /", false, [](const fs::path&) { return std::string("o.wq1/"); },
       "Not a directory"},
      {"a directory", false,
       [](const fs::path& d) {
         fs::create_directory(d / "sheet.d");
         return std::string("sheet.d");
       },
       "Is a directory"},
      {"a path that the temporary name makes too long", false, long_path, "File name too long"},
      {"a writable worksheet in a directory the user may not write", true,
       [](const fs::path& d) {
         fs::create_directory(d / "locked");
         write_file(d / "locked" / "o.wq1", kOldSheet);
         fs::permissions(d / "locked" / "o.wq1", fs::perms::all);
         fs::permissions(d / "locked",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         return std::string("locked/o.wq1");
       },
       "Permission denied", true},
      {"a read-only file system", true,
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         EXPECT_EQ(::mount("tmpfs", (d / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
         return std::string("ro/o.wq1");
       },
       "Read-only file system"},
      {"an append-only worksheet", true,
       [](const fs::path& d) {
         return run_program({"chattr", "+a", "o.wq1"}, d).status == 0 ? std::string("o.wq1")
                                                                      : kNoAttributes;
       },
       "Operation not permitted"},
      // Root passes every permission check; /proc still takes no new file, which only
      // making one there shows, before the disk-space check (/proc has no space free).
      {"a directory that takes no new file (/proc, as root)", true,
       [](const fs::path&) { return std::string("/proc/x.wq1"); }, "No such file or directory"},
      {"an immutable worksheet", true,
       [](const fs::path& d) {
         return run_program({"chattr", "+i", "o.wq1"}, d).status == 0 ? std::string("o.wq1")
                                                                      : kNoAttributes;
       },
       "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir.path() / "t.txt", table(10, 4));
    write_file(dir.path() / "o.wq1", kOldSheet);
    const std::string sheet = c.setup(dir.path());
    if (sheet == kNoAttributes) {
      std::cout << "skipped, the file system takes no attributes: " << c.name << "\n";
      continue;
    }
    const auto before = entries(dir.path());

    const RunResult r = c.as_nobody ? run_as_nobody({"t.txt", sheet}, dir.path())
                                    : run_keldy({"t.txt", sheet}, dir.path());

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kCreateFailed + sheet + ": " + c.reason + ")\n" + kTerminated);
    EXPECT_EQ(entries(dir.path()), before);
    EXPECT_EQ(read_file(dir.path() / "o.wq1"), kOldSheet);
    // What the setup made that the directory's removal cannot undo by itself.
    (void)run_program({"chattr", "-a", "-i", "o.wq1"}, dir.path());
    (void)::umount((dir.path() / "ro").c_str());
  }
}

// 3. A directory that keeps every file made in it (append-only) would keep the run's
// temporary files and refuse the rename: the probe, which cannot be removed either, is
// warned of and all that is left; the run is refused before any work.
TEST(Refusal, ADirectoryThatKeepsWhatIsMadeInItIsRefusedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +a needs root";
  ScratchDir dir;
  write_file(dir.path() / "t.txt", table(10, 4));
  const fs::path kept = dir.path() / "kept";
  fs::create_directory(kept);
  write_file(kept / "o.wq1", kOldSheet);
  if (run_program({"chattr", "+a", "kept"}, dir.path()).status != 0)
    GTEST_SKIP() << "the file system takes no attributes";

  const RunResult r = run_keldy({"t.txt", "kept/o.wq1"}, dir.path());

  const std::vector<std::string> left = entries(kept);
  (void)run_program({"chattr", "-a", "kept"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(left.size(), 2u) << r.err;
  EXPECT_TRUE(left[0].starts_with(".o.wq1.probe-")) << left[0];
  EXPECT_EQ(left[1], "o.wq1");
  EXPECT_EQ(r.err, "Warning: could not remove kept/" + left[0] + " (Operation not permitted)\n" +
                       kCreateFailed + "kept/o.wq1: Operation not permitted)\n" + kTerminated);
  EXPECT_EQ(read_file(kept / "o.wq1"), kOldSheet);
}

// 3. The report is the last thing a run says: a run that fails as the worksheet is put
// in place has said nothing of success.
TEST(Refusal, NoReportBeforeTheWorksheetIsInPlace) {
  std::string text;
  for (int line = 0; line < 4000; ++line) text += table(1, 40);
  ScratchDir dir;
  write_file(dir.path() / "t.txt", text);
  write_file(dir.path() / "o.wq1", kOldSheet);
  RunOptions in_the_way;  // a directory takes the worksheet's place during the run
  in_the_way.signal_when = [&] {
    for (const std::string& name : entries(dir.path())) {
      if (!name.starts_with(".o.wq1.keldy-")) continue;
      fs::remove(dir.path() / "o.wq1");
      fs::create_directories(dir.path() / "o.wq1" / "inside");
      return true;
    }
    return false;
  };

  const RunResult r = run_keldy({"t.txt", "o.wq1"}, dir.path(), in_the_way);

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.ends_with("Error renaming output file to o.wq1:  function main (Is a "
                      "directory)\n" +
                      kTerminated))
      << r.err;
  EXPECT_EQ(r.out.find(kReportDone), std::string::npos) << r.out;
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "t.txt"}));
}

// 3. A worksheet removed during the run leaves nothing to keep: the new one takes its
// name by the rename all the same.
TEST(Refusal, AWorksheetRemovedDuringTheRunIsMadeAnew) {
  std::string text;
  for (int line = 0; line < 4000; ++line) text += table(1, 40);
  ScratchDir dir;
  write_file(dir.path() / "t.txt", text);
  write_file(dir.path() / "o.wq1", kOldSheet);
  RunOptions removed;
  removed.signal_when = [&] {
    for (const std::string& name : entries(dir.path())) {
      if (!name.starts_with(".o.wq1.keldy-")) continue;
      fs::remove(dir.path() / "o.wq1");
      return true;
    }
    return false;
  };

  const RunResult r = run_keldy({"t.txt", "o.wq1"}, dir.path(), removed);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kReportDone), std::string::npos) << r.out;
  expect_sheet_of(dir.path() / "o.wq1", text);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.wq1", "t.txt"}));
}

}  // namespace
}  // namespace keldy::testing
