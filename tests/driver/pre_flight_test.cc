#include "driver/pre_flight.h"

#include <gtest/gtest.h>

#include "driver/run.h"
#include "run/exit_status.h"
#include "run/failures.h"
#include "support/fake_system.h"
#include "support/texts.h"

namespace keldy::driver {
namespace {

namespace texts = testing::texts;

const std::string kCreateFailed = "Error opening output file:  function: build1 (";

TEST(PreFlight, NeedsFiveTimesTheTextAndEqualityPasses) {
  const struct {
    std::uint64_t filesize, avail;
    bool short_of;
  } cases[] = {
      {0, 0, false}, {100, 500, false}, {100, 499, true},
      {1, 4, true},  {1, 5, false},     {std::uint64_t{1} << 62, ~std::uint64_t{0}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.short_of, short_of_space(c.filesize, c.avail)) << c.filesize << " " << c.avail;
}

// The stops, with the free-space query replaced by the fake's: the stage throws the
// lines, and the run writes them, before any progress line, and ends with status 1.
TEST(PreFlight, StopsWithItsLinesInTheirOrder) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> space;
    const char* infile;
    const char* outfile;
    std::string lines;
  } cases[] = {
      {"too little space", 499, "in.txt", "out.wq1",
       "Insufficient Disk Space on Drive /home/user.\n"
       "You need 600 bytes, and there are only 499 bytes avail\n"
       "Please move/delete some files before running KELDY\n"},
      {"the query fails, before the text is even looked at", std::nullopt, "missing.txt", "out.wq1",
       "Error determining freespace in function pre_flight()\n" + texts::kTerminatedBare},
      {"no such text", 1000, "missing.txt", "out.wq1",
       "Error opening input file:  function pre_flight\n" + texts::kTerminated},
      {"the text is a directory", 1000, "dir", "out.wq1",
       "Input file dir is not a regular file:  function pre_flight\n" + texts::kTerminated},
      {"the worksheet is the text", 1000, "in.txt", "in.txt",
       "Output file in.txt is the input file:  function pre_flight\n" + texts::kTerminated},
      {"an empty worksheet name", 1000, "in.txt", "",
       kCreateFailed + "No such file or directory)\n" + texts::kTerminated},
      {"a worksheet name ending in a separator", 1000, "in.txt", "sheet/",
       kCreateFailed + "Is a directory)\n" + texts::kTerminated},
      {"the worksheet is a directory", 1000, "in.txt", "dir",
       kCreateFailed + "Is a directory)\n" + texts::kTerminated},
      // What the unfinished worksheet's name beside it cannot be.
      {"the temporary name cannot be made", 1000, "in.txt", "locked/out.wq1",
       kCreateFailed + "Permission denied)\n" + texts::kTerminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    sys.files["in.txt"] = std::string(100, 'x');
    sys.directories.insert("dir");
    sys.files["dir"];  // opens, as a directory does
    sys.directories.insert("dir");
    sys.space = c.space;
    sys.failing_creates["locked/.out.wq1.keldy-XXXXXXXX"] = EACCES;
    try {
      pre_flight(c.infile, c.outfile, sys);
      ADD_FAILURE() << "no stop";
    } catch (const Stopped& s) {
      EXPECT_EQ(c.lines, s.text);
    }
    const char* const argv[] = {"keldy", c.infile, c.outfile};
    EXPECT_EQ(EXIT_STOPPED, run(3, argv, sys));
    EXPECT_EQ("", sys.streams.out());
    EXPECT_EQ(c.lines, sys.streams.err());
  }
}

TEST(PreFlight, PassesWithExactlyFiveTimesTheText) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = std::string(100, 'x');
  sys.space = 500;
  EXPECT_NO_THROW(pre_flight("in.txt", "out.wq1", sys));
  sys.files["empty.txt"] = "";
  sys.space = 0;
  EXPECT_NO_THROW(pre_flight("empty.txt", "out.wq1", sys));
}

}  // namespace
}  // namespace keldy::driver
