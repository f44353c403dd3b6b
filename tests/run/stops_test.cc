// Failures that no file system shows on demand: read errors, a close that loses data,
// a rename that fails. Each stops the run with its own lines and status 1.
#include <gtest/gtest.h>

#include <functional>

#include "columns/analysis.h"
#include "driver/run.h"
#include "run/scratch.h"
#include "run/state.h"
#include "support/exactly.h"
#include "support/fake_system.h"
#include "worksheet/cells.h"
#include "worksheet/records.h"

namespace keldy {
namespace {

using testing::exactly;

// A whole run over `sys`; or, to force a split, its stages up to the end record.
void convert(testing::FakeSystem& sys, columns::SplitMode mode = columns::SplitMode::Choose) {
  if (mode == columns::SplitMode::Choose) {
    const char* const argv[] = {"keldy", "in.txt", "out.wq1"};
    driver::run(3, argv, sys);
    return;
  }
  scratch().use(sys);
  columns::split("in.txt", sys, mode);
  worksheet::build1("out.wq1", sys);
  worksheet::parseit(scratch().worksheet(), sys);
  worksheet::build2(scratch().worksheet(), sys);
}

TEST(StopsDeathTest, EveryFailedReadCloseAndRenameStopsTheRun) {
  const std::string column0 = ".keldy-000000/0.TMP";
  const struct {
    const char* name;
    std::function<void(testing::FakeSystem&)> arrange;
    columns::SplitMode mode;
    std::string err;
  } cases[] = {
      {"the text cannot be read", [](auto& s) { s.failing_reads.insert("in.txt"); },
       columns::SplitMode::Choose,
       "Error reading input file in.txt in function split (Input/output error)\n"
       "Program Terminated.\n"},
      // The analysis takes three reads of the 8-byte text; the second reading fails.
      {"the text fails on the second reading, in memory",
       [](auto& s) { s.reads_before_failing["in.txt"] = 4; }, columns::SplitMode::InMemory,
       "Error reading input file in.txt in function split (Input/output error)\n"
       "Program Terminated.\n"},
      {"the text fails on the second reading, on disk",
       [](auto& s) { s.reads_before_failing["in.txt"] = 4; }, columns::SplitMode::DiskAccess,
       "Insufficient memory to process file.\nSwitching to disk-access mode.\n"
       "This could take some time.\n"
       "Cannot Read Input file: function o_split (Input/output error)\nProgram Terminated.\n"},
      {"a column file that loses its data on close, in memory",
       [&](auto& s) { s.failing_closes.insert(column0); }, columns::SplitMode::InMemory,
       "Error writing column files:  function split (Input/output error)\n"
       "Program Terminated.\n"},
      {"a column file that loses its data on close, on disk",
       [&](auto& s) { s.failing_closes.insert(column0); }, columns::SplitMode::DiskAccess,
       "Insufficient memory to process file.\nSwitching to disk-access mode.\n"
       "This could take some time.\n"
       "Error writing output file:  function break_up (Input/output error)\n"
       "Program Terminated.\n"},
      {"a column file cannot be read back", [&](auto& s) { s.failing_reads.insert(column0); },
       columns::SplitMode::InMemory,
       "Error reading input files: 0.TMP function parseit (Input/output error)\n"
       "Program Terminated.\n"},
      {"the worksheet cannot be renamed into place", [](auto& s) { s.failing_renames = true; },
       columns::SplitMode::Choose,
       "Error renaming output file to out.wq1:  function main (Input/output error)\n"
       "Program Terminated.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          testing::FakeSystem sys;
          sys.files["in.txt"] = "a b\nc d\n";
          c.arrange(sys);
          ::testing::internal::CaptureStdout();
          convert(sys, c.mode);
        },
        ::testing::ExitedWithCode(EXIT_STOPPED), exactly(c.err));
  }
}

// The stop leaves nothing of the run behind, and the user's files as they were.
TEST(StopsDeathTest, AStopRemovesTheWorkDirectoryAndTheUnfinishedWorksheet) {
  EXPECT_EXIT(
      {
        static testing::FakeSystem sys;
        sys.files["in.txt"] = "a b\nc d\n";
        sys.files["out.wq1"] = "old";
        sys.failing_renames = true;
        std::atexit([] {
          const bool clean =
              sys.files.size() == 2 && sys.files.at("out.wq1") == "old" && sys.directories.empty();
          std::fputs(clean ? "clean\n" : "left behind\n", stderr);
        });
        ::testing::internal::CaptureStdout();
        convert(sys);
      },
      ::testing::ExitedWithCode(EXIT_STOPPED), "\nclean\n$");
}

}  // namespace
}  // namespace keldy
