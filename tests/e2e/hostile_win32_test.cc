// The built keldy.exe against a user who tries to break it with what Windows offers:
// odd links, a worksheet marked read-only, clean-up that cannot finish. The faults that
// need POSIX limits, users and umasks are listed first, skipped, with the reason.
#include <windows.h>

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

TEST(Links, TheSystemsProtectionOfStickyDirectoriesHolds) {
  GTEST_SKIP() << "Windows has no sticky directories, nor protected_symlinks";
}
TEST(NoMemory, EveryLimitEndsInAWorksheetOrAStop) {
  GTEST_SKIP() << "staged with ulimit -v; wine gives a Windows process no address-space limit";
}
TEST(Descriptors, TooFewStopWithTheRealReasonAndInheritedOnesCount) {
  GTEST_SKIP() << "staged with ulimit -n; Windows limits a process's handles only by memory";
}
TEST(UnwritableCurrentDirectory, TheRunNeedsOnlyTheWorksheetsDirectory) {
  GTEST_SKIP() << "needs POSIX permission bits and another user; wine grants every write";
}
TEST(Umask, NoUmaskStopsTheRunOrLeavesItsFiles) {
  GTEST_SKIP() << "Windows files have no mode bits and processes no umask";
}

bool is_link(const fs::path& p) {
  const DWORD attributes = GetFileAttributesW(p.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link from `link` to `target`, or why none can be made here: Windows gives
// the right to make one only to some users, and wine keeps a link as a link of the
// Linux side, which it then shows as the file it leads to, or as nothing.
std::string link_or_why_not(const fs::path& target, const fs::path& link) {
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return "no symbolic link can be made here (Windows error " + std::to_string(GetLastError()) +
           ")";
  if (!is_link(link)) return "a symbolic link made here is not shown as one";
  return "";
}

TEST(Links, PathsThatCannotBeExaminedStopBeforeAnyWork) {
  struct Case {
    const char* name;
    std::string (*setup)(const fs::path& dir);  ///< why the case cannot be staged, or ""
    std::string sheet, reason;
  };
  const Case cases[] = {
      {"a loop of links",
       [](const fs::path& d) {
         const std::string why = link_or_why_not("l2", d / "l1");
         return why.empty() ? link_or_why_not("l1", d / "l2") : why;
       },
       "l1", "Too many levels of symbolic links"},
      {"a link that leads nowhere",
       [](const fs::path& d) { return link_or_why_not("nothing.wq1", d / "dangling.wq1"); },
       "dangling.wq1", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "table.txt", "a b\nc d\n");
    if (const std::string why = c.setup(dir.path()); !why.empty()) GTEST_SKIP() << why;
    const auto before = entries(dir.path());

    const RunResult r = run_keldy({"table.txt", c.sheet}, dir.path());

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
  if (const std::string why = link_or_why_not("sheets/real.wq1", dir.path() / "link.wq1");
      !why.empty())
    GTEST_SKIP() << why;

  const RunResult r = run_keldy({"table.txt", "link.wq1"}, dir.path());

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_link(dir.path() / "link.wq1"));
  EXPECT_EQ(decoded(dir.path() / "sheets" / "real.wq1").cells.size(), 5u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.wq1", "sheets", "table.txt"}));
  EXPECT_EQ(entries(dir.path() / "sheets"), std::vector<std::string>{"real.wq1"});
}

// The read-only attribute is what Windows has for a worksheet the user may not write:
// replacing the file would fail only after all the work.
TEST(ReadOnlyWorksheet, RefusedBeforeAnyWork) {
  ScratchDir dir;
  write_file(dir.path() / "in.txt", "a b\nc d\n");
  const fs::path sheet = dir.path() / "out.wq1";
  write_file(sheet, kOldSheet);
  fs::permissions(sheet, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  const RunResult r = run_keldy({"in.txt", "out.wq1"}, dir.path());

  fs::permissions(sheet, fs::perms::owner_write, fs::perm_options::add);  // for its removal
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error opening output file:  function: build1 (out.wq1: Permission denied)\n" +
                       kTerminated);
  EXPECT_EQ(read_file(sheet), kOldSheet);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
}

// Another program may hold the worksheet open and let no one else write it, as a
// spreadsheet program does with the file it shows, or let others write it but not
// replace it, as the C runtime's fopen() does with every file it opens: the rename
// would fail after all the work.
TEST(ReadOnlyWorksheet, OneAnotherProgramHoldsIsRefusedBeforeAnyWork) {
  const struct {
    const char* name;
    DWORD share;
  } cases[] = {
      {"read only", FILE_SHARE_READ},
      {"read and write, no removal", FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "in.txt", "a b\nc d\n");
    const fs::path sheet = dir.path() / "out.wq1";
    write_file(sheet, kOldSheet);
    HANDLE held = CreateFileW(sheet.wstring().c_str(), GENERIC_READ, c.share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const RunResult r = run_keldy({"in.txt", "out.wq1"}, dir.path());

    CloseHandle(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error opening output file:  function: build1 (out.wq1: Device or resource busy)\n" +
                  kTerminated);
    EXPECT_EQ(read_file(sheet), kOldSheet);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
  }
}

TEST(CleanUp, ADirectoryThatCannotBeRemovedIsAWarning) {
  ScratchDir dir;
  write_file(dir.path() / "in.txt", disk_table());
  std::string work;
  RunOptions intruder;  // another file put into the work directory while it is in use
  intruder.signal_when = [&] {
    for (const std::string& name : entries(dir.path()))
      if (name.starts_with(".keldy-")) {
        // The text's rows are kept in memory, so the work directory lives only while the
        // cells are written: the run may have removed it before the file is made.
        std::ofstream file(dir.path() / name / "intruder");
        file << "x";
        file.close();
        if (file) work = name;
        return true;
      }
    return false;
  };

  // The hook polls: a run on a busy machine may end before it looks, and is run again.
  RunResult r;
  for (int attempt = 0; attempt < 20 && work.empty(); ++attempt)
    r = run_keldy({"in.txt", "out.wq1"}, dir.path(), intruder);

  ASSERT_FALSE(work.empty()) << "the run ended before its work directory was seen";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 4000u * 12 + 1);
  EXPECT_EQ(r.err, kDiskAccess + "Warning: could not remove " + work + " (Directory not empty)\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{work, "in.txt", "out.wq1"}));
  EXPECT_EQ(entries(dir.path() / work), std::vector<std::string>{"intruder"});
}

}  // namespace
}  // namespace keldy::testing
