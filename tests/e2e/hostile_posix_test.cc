// The built keldy against a user who tries to break it with what POSIX offers: odd
// links, little memory, few descriptors, hostile umasks, a worksheet the user may not
// write, clean-up that cannot finish. Whatever happens, the run either completes with a
// worksheet that decodes strictly, or stops with its message and leaves things as they
// were.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/hostile_support.h"
#include "e2e/run_binary.h"
#include "support/texts.h"

namespace keldy::testing {
namespace {
using texts::kDiskAccess;
using texts::kTerminated;

namespace fs = std::filesystem;

const std::string& kInMemory = in_memory_table();
const std::string& kDiskTable = disk_table();

constexpr uid_t kNobody = 65534;

// Empty when this process can run a program as the user nobody, else why not.
std::string why_not_as_nobody() {
  if (::geteuid() != 0) return "";  // already no root: the test's own user serves
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "running as nobody needs setpriv";
  return "";
}

// The keldy binary where the user nobody may run it. The build tree may lie under a
// directory that only root may enter (/root), so root's tests run a copy in a directory
// of its own, removed when the tests end.
class BinaryForNobody {
 public:
  BinaryForNobody() {
    if (::geteuid() != 0) return;
    std::string dir = (fs::temp_directory_path() / "keldy-binary-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    std::error_code ec;
    fs::permissions(dir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    const fs::path copy = dir_ / "keldy";
    if (!ec && fs::copy_file(KELDY_BINARY, copy, ec) && !ec) path_ = copy.string();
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

const std::string& binary_for_user() {
  static const BinaryForNobody binary;
  return binary.path();
}

// The arguments that run `shell` (with $0 the keldy binary and "$@" `args`) as a user
// that permission bits hold: nobody when the tests run as root.
std::vector<std::string> as_user(const std::string& shell, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const std::string& a : {std::string("sh"), std::string("-c"), shell, binary_for_user()})
    argv.push_back(a);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Hands a test directory over to the user of as_user().
void give_to_user(const fs::path& p) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
  }
}

// 2, 3. Links as the system follows them.

TEST(Links, PathsThatCannotBeExaminedStopBeforeAnyWork) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    void (*setup)(const fs::path& dir);
    std::string sheet, reason;
  };
  const Case cases[] = {
      {"a loop of links",
       [](const fs::path& d) {
         fs::create_symlink("l2", d / "l1");
         fs::create_symlink("l1", d / "l2");
       },
       "l1", "Too many levels of symbolic links"},
      {"a link that leads nowhere",
       [](const fs::path& d) { fs::create_symlink("nothing.wq1", d / "dangling.wq1"); },
       "dangling.wq1", "No such file or directory"},
      // The path cannot be looked at, so it could be the text: here it is.
      {"a link to the text in a directory this user may not search",
       [](const fs::path& d) {
         fs::create_directory(d / "locked");
         fs::create_symlink("../table.txt", d / "locked" / "link.wq1");
         fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_write);
         give_to_user(d / "locked");
       },
       "locked/link.wq1", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    give_to_user(dir.path());
    write_file(dir.path() / "table.txt", "a b\nc d\n");
    c.setup(dir.path());
    const auto before = entries(dir.path());

    const RunResult r =
        run_program(as_user("exec \"$0\" \"$@\"", {"table.txt", c.sheet}), dir.path());

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot examine " + c.sheet + ":  function pre_flight (" + c.reason + ")\n" +
                         kTerminated);
    EXPECT_EQ(read_file(dir.path() / "table.txt"), "a b\nc d\n");
    EXPECT_EQ(entries(dir.path()), before);
  }
}

TEST(Links, ALinkToAWorksheetReplacesItsTargetAndStays) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "sheets");
  write_file(dir.path() / "table.txt", "a b\nc d\n");
  write_file(dir.path() / "sheets" / "real.wq1", kOldSheet);
  fs::create_symlink("sheets/real.wq1", dir.path() / "link.wq1");

  const RunResult r = run_keldy({"table.txt", "link.wq1"}, dir.path());

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.wq1"));
  EXPECT_EQ(decoded(dir.path() / "sheets" / "real.wq1").cells.size(), 5u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.wq1", "sheets", "table.txt"}));
  EXPECT_EQ(entries(dir.path() / "sheets"), std::vector<std::string>{"real.wq1"});
}

TEST(Links, TheSystemsProtectionOfStickyDirectoriesHolds) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  if (!(setting >> protected_symlinks) || protected_symlinks != 1)
    GTEST_SKIP() << "fs.protected_symlinks is not 1 on this machine";
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  // A link that nobody put into a world-writable sticky directory of root's: the system
  // refuses to follow it for anyone else, root included.
  ScratchDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  write_file(dir.path() / "table.txt", "a b\nc d\n");
  write_file(dir.path() / "precious", kOldSheet);
  const RunResult ln =
      run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s",
                   (dir.path() / "precious").string(), (shared / "trap.wq1").string()},
                  dir.path());
  ASSERT_EQ(ln.status, 0) << ln.err;

  const RunResult r = run_keldy({"table.txt", "shared/trap.wq1"}, dir.path());

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot examine shared/trap.wq1:  function pre_flight (Permission denied)\n" +
                       kTerminated);
  EXPECT_EQ(read_file(dir.path() / "precious"), kOldSheet);
}

// 5. No memory.

TEST(NoMemory, EveryLimitEndsInAWorksheetOrAStop) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  for (const std::string* text : {&kInMemory, &kDiskTable}) {
    SCOPED_TRACE(text == &kInMemory ? "in memory" : "disk access");
    const auto expected = by_place(reference(*text));
    int stops = 0, completed = 0;
    // From a limit under which the program cannot even be loaded to one it runs under.
    for (int kib = 3000; kib <= 12000; kib += 250) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      ScratchDir dir;
      write_file(dir.path() / "in.txt", *text);
      write_file(dir.path() / "out.wq1", kOldSheet);
      const RunResult r = run_program(
          {"sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" in.txt out.wq1",
           KELDY_BINARY},
          dir.path());
      EXPECT_EQ(r.term_signal, 0) << r.err;
      if (r.status == 127) {  // the loader's own failure: keldy never ran
        EXPECT_EQ(r.out, "") << r.err;
        continue;
      }
      if (r.status == 0) {
        ++completed;
        EXPECT_EQ(by_place(decoded(dir.path() / "out.wq1")), expected);
      } else {
        ++stops;
        EXPECT_EQ(r.status, 1);
        const auto at = r.err.rfind("Out of memory:  function ");
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n" + kTerminated)) << r.err;
        EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
      }
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
    }
    EXPECT_GT(stops, 0) << "no limit was tight enough to stop the run";
    EXPECT_GT(completed, 0) << "no limit was loose enough to let the run finish";
  }
}

// 6. Descriptors and umasks.

TEST(Descriptors, TooFewStopWithTheRealReasonAndInheritedOnesCount) {
  std::string wide;  // 31 columns: more column files than 64 descriptors less 40 leave
  for (int row = 0; row < 500; ++row) wide += table(1, 31);
  const struct {
    const char* name;
    std::string shell;
    const std::string* text;
    bool completes;
  } cases[] = {
      {"ulimit -n 4", "ulimit -n 4 && exec \"$0\" in.txt out.wq1", &kInMemory, false},
      {"ulimit -n 5, in memory", "ulimit -n 5 && exec \"$0\" in.txt out.wq1", &kInMemory, false},
      {"ulimit -n 5, disk access", "ulimit -n 5 && exec \"$0\" in.txt out.wq1", &kDiskTable, false},
      {"40 inherited descriptors and ulimit -n 64",
       "for fd in $(seq 10 49); do eval \"exec $fd</dev/null\"; done; "
       "ulimit -n 64 && exec \"$0\" in.txt out.wq1",
       &wide, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef KELDY_SANITIZE
    // The sanitizers' own runtime needs descriptors that these limits do not leave.
    if (!c.completes) continue;
#endif
    ScratchDir dir;
    write_file(dir.path() / "in.txt", *c.text);
    write_file(dir.path() / "out.wq1", kOldSheet);

    const RunResult r = run_program({"bash", "-c", c.shell, KELDY_BINARY}, dir.path());

    if (c.completes) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 500u * 31 + 1);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with("Too many open files)\n" + kTerminated)) << r.err;
      EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
  }
}

TEST(Umask, NoUmaskStopsTheRunOrLeavesItsFiles) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* umask : {"0400", "0200", "0700", "0777"}) {
    for (const std::string* text : {&kInMemory, &kDiskTable}) {
      SCOPED_TRACE(std::string("umask ") + umask + (text == &kInMemory ? ", in memory" : ", disk"));
      ScratchDir dir;
      give_to_user(dir.path());
      write_file(dir.path() / "in.txt", *text);

      const RunResult r = run_program(
          as_user(std::string("umask ") + umask + " && exec \"$0\" \"$@\"", {"in.txt", "out.wq1"}),
          dir.path());

      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
      struct stat st {};
      ASSERT_EQ(::stat((dir.path() / "out.wq1").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~std::stoul(umask, nullptr, 8));
      fs::permissions(dir.path() / "out.wq1", fs::perms::owner_read, fs::perm_options::add);
      EXPECT_EQ(by_place(decoded(dir.path() / "out.wq1")), by_place(reference(*text)));
    }
  }
}

// 7. A worksheet the user may not write.

TEST(ReadOnlyWorksheet, RefusedBeforeAnyWorkUnlessRootRuns) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  give_to_user(dir.path());
  write_file(dir.path() / "in.txt", "a b\nc d\n");
  write_file(dir.path() / "out.wq1", kOldSheet);
  fs::permissions(dir.path() / "out.wq1",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  give_to_user(dir.path() / "out.wq1");

  const RunResult r = run_program(as_user("exec \"$0\" \"$@\"", {"in.txt", "out.wq1"}), dir.path());

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error opening output file:  function: build1 (out.wq1: Permission denied)\n" +
                       kTerminated);
  EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));

  if (::geteuid() != 0) return;
  const RunResult root = run_keldy({"in.txt", "out.wq1"}, dir.path());
  EXPECT_EQ(root.status, 0) << root.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "out.wq1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);  // the old worksheet's mode
  EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 5u);
}

// 6. Clean-up that cannot finish, or that a listing could not have done.

TEST(CleanUp, ADirectoryThatCannotBeRemovedIsAWarningAndOneThatCannotBeListedIsNone) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    void (*meddle)(const fs::path& work);
    std::string warning;  ///< after the work directory's name
  } cases[] = {
      {"another file put into the work directory",
       // A run that ended already fails the checks below; the hook itself never throws.
       [](const fs::path& work) { std::ofstream(work / "intruder") << "x"; },
       " (Directory not empty)\n"},
      {"the work directory made unreadable",
       [](const fs::path& work) {
         std::error_code gone;
         fs::permissions(work, fs::perms::owner_write | fs::perms::owner_exec, gone);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    give_to_user(dir.path());
    write_file(dir.path() / "in.txt", kDiskTable);
    std::string work;
    RunOptions meddler;
    meddler.signal_when = [&] {
      for (const std::string& name : entries(dir.path()))
        if (name.starts_with(".keldy-")) {
          work = name;
          c.meddle(dir.path() / name);
          return true;
        }
      return false;
    };

    // The hook polls: a run on a busy machine may end before it looks, and is run again.
    RunResult r;
    for (int attempt = 0; attempt < 10 && work.empty(); ++attempt)
      r = run_program(as_user("exec \"$0\" \"$@\"", {"in.txt", "out.wq1"}), dir.path(), meddler);

    ASSERT_FALSE(work.empty()) << "the run ended before its work directory was seen";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 4000u * 12 + 1);
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, kDiskAccess);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
    } else {
      EXPECT_EQ(r.err, kDiskAccess + "Warning: could not remove " + work + c.warning);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{work, "in.txt", "out.wq1"}));
      EXPECT_EQ(entries(dir.path() / work), std::vector<std::string>{"intruder"});
    }
  }
}

// 7. A current directory this user may not write: the work directory and the
// temporary worksheet lie in the worksheet's directory, so the run needs no other
// writable place, and leaves nothing in either but the worksheet.

TEST(UnwritableCurrentDirectory, TheRunNeedsOnlyTheWorksheetsDirectory) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* text : {"../in.txt", "-"}) {
    SCOPED_TRACE(text);
    ScratchDir dir;
    // The test's own directory may be searched by the user, not written.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path cwd = dir.path() / "cwd", out = dir.path() / "out";
    fs::create_directory(cwd);
    fs::create_directory(out);
    fs::permissions(cwd, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    give_to_user(out);
    write_file(dir.path() / "in.txt", kDiskTable);
    fs::permissions(dir.path() / "in.txt", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);

    const RunResult r =
        run_program(as_user("exec \"$0\" \"$@\" <../in.txt", {text, "../out/out.wq1"}), cwd);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kDiskAccess);
    EXPECT_EQ(entries(cwd), std::vector<std::string>{});
    EXPECT_EQ(entries(out), std::vector<std::string>{"out.wq1"});
    if (fs::exists(out / "out.wq1")) {
      EXPECT_EQ(by_place(decoded(out / "out.wq1")), by_place(reference(kDiskTable)));
    }
  }
}

}  // namespace
}  // namespace keldy::testing
