// The built keldy replacing a worksheet that is someone's: the file keeps its owner,
// group, mode and names, a worksheet that a rename would make another file is written
// over in place, and whatever the run will be refused is refused before any work.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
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

  const RunResult r = run_keldy({"t.txt", "o.wq1"}, disk.path());

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      "Error writing output file:  function main (o.wq1: No space left on device)\n" + kTerminated))
      << r.err;
  EXPECT_EQ(r.out.find(kReportDone), std::string::npos) << r.out;
  EXPECT_EQ(read_file(disk.path() / "o.wq1"), kOldSheet);
  EXPECT_EQ(stat_of(disk.path() / "o.wq1").st_nlink, 2u);
  EXPECT_EQ(entries(disk.path()), (std::vector<std::string>{"o.wq1", "other.wq1", "t.txt"}));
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
      fs::remove(sheet);
      fs::create_symlink("precious", sheet);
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

}  // namespace
}  // namespace keldy::testing
