// Failures that no file system shows on demand: read errors, a close that loses data,
// a rename that fails. Each stops the run with its own lines and status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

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

// A whole run over `sys`; its status.
int run_over(testing::FakeSystem& sys) {
  const char* const argv[] = {"keldy", "in.txt", "out.wq1"};
  return driver::run(3, argv, sys);
}

// A whole run over `sys`; or, to force a split, its stages up to the end record.
void convert(testing::FakeSystem& sys, columns::SplitMode mode = columns::SplitMode::Choose) {
  if (mode == columns::SplitMode::Choose) {
    run_over(sys);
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
      {"the worksheet that replaces one cannot be synced",
       [](auto& s) {
         s.files["out.wq1"] = "old";
         s.failing_syncs = true;
       },
       columns::SplitMode::Choose,
       "Error writing output file:  function main (Input/output error)\nProgram Terminated.\n"},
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

// The second reading is held to the bytes of the first; any other change stops the
// run, whichever split reads.
TEST(StopsDeathTest, ATextChangedBetweenItsReadingsStopsTheRun) {
  const std::string changed =
      "Input file in.txt changed while it was read:  function split\nProgram Terminated.\n";
  const std::string disk =
      "Insufficient memory to process file.\nSwitching to disk-access mode.\n"
      "This could take some time.\n";
  const struct {
    const char* name;
    std::string now;  ///< the text's bytes when it is read again
  } changes[] = {
      {"a byte rewritten in place", "a b\nc e\n"},
      {"cut shorter", "a b\n"},
      {"a Ctrl-Z written into it", "a b\x1a"},
  };
  for (const auto& c : changes) {
    for (auto mode : {columns::SplitMode::InMemory, columns::SplitMode::DiskAccess}) {
      SCOPED_TRACE(std::string(c.name) +
                   (mode == columns::SplitMode::InMemory ? ", in memory" : ", on disk"));
      EXPECT_EXIT(
          {
            testing::FakeSystem sys;
            sys.files["in.txt"] = "a b\nc d\n";
            sys.rewritten_on_rewind["in.txt"] = c.now;
            ::testing::internal::CaptureStdout();
            convert(sys, mode);
          },
          ::testing::ExitedWithCode(EXIT_STOPPED),
          exactly((mode == columns::SplitMode::DiskAccess ? disk : "") + changed));
    }
  }
}

// Bytes appended after the first reading are not read again: the run completes with
// the text as the analysis saw it.
TEST(Stops, BytesAppendedAfterTheFirstReadingAreNotRead) {
  for (auto mode : {columns::SplitMode::InMemory, columns::SplitMode::DiskAccess}) {
    testing::FakeSystem sys;
    sys.files["in.txt"] = "a b\nc d\n";
    sys.rewritten_on_rewind["in.txt"] = "a b\nc d\ne f g h i\n";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    convert(sys, mode);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sys.column_files(), (std::map<int, std::string>{{0, "a\nc\n\n"}, {1, "b\nd\n"}}));
    scratch().remove_all();
    scratch().use(platform::real());
  }
}

// Clean-up that fails says so, and the complete run still ends with status 0.
TEST(StopsDeathTest, ARemovalThatFailsIsAWarning) {
  EXPECT_EXIT(
      {
        testing::FakeSystem sys;
        sys.files["in.txt"] = "a b\nc d\n";
        sys.failing_removes.insert(".keldy-000000/1.TMP");
        sys.failing_removes.insert(".keldy-000000");
        ::testing::internal::CaptureStdout();
        std::exit(run_over(sys));
      },
      ::testing::ExitedWithCode(EXIT_DONE),
      exactly("Warning: could not remove .keldy-000000/1.TMP (Input/output error)\n"
              "Warning: could not remove .keldy-000000 (Input/output error)\n"));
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
