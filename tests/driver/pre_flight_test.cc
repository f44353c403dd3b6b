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
      {"the worksheet's own directory is measured", 499, "in.txt", "sub/out.wq1",
       "Insufficient Disk Space on Drive /home/user/sub.\n"
       "You need 600 bytes, and there are only 499 bytes avail\n"
       "Please move/delete some files before running KELDY\n"},
      {"no such text", 1000, "missing.txt", "out.wq1",
       "Error opening input file:  function pre_flight (No such file or directory)\n" +
           texts::kTerminated},
      {"no standard input", 1000, "-", "out.wq1",
       "Error opening input file:  function pre_flight (Bad file descriptor)\n" +
           texts::kTerminated},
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
      // A directory whose permissions pass, as any does for root, that takes no new
      // file, as /proc: the probe finds out before the disk-space check, however full.
      {"no file can be made in the directory", 0, "in.txt", "proc/x.wq1",
       kCreateFailed + "No such file or directory)\n" + texts::kTerminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    sys.files["in.txt"] = std::string(100, 'x');
    sys.directories.insert("dir");
    sys.files["dir"];  // opens, as a directory does
    sys.directories.insert("dir");
    sys.directories.insert("sub");
    sys.space = c.space;
    sys.failing_creates["locked/.out.wq1.keldy-XXXXXXXX"] = EACCES;
    sys.directories.insert("proc");
    sys.uncreatable_in["proc/"] = ENOENT;
    try {
      Scratch scratch(sys);
      pre_flight(c.infile, c.outfile, scratch, sys);
      ADD_FAILURE() << "no stop";
    } catch (const Stopped& s) {
      EXPECT_EQ(c.lines, s.text);
    }
    const char* const argv[] = {"keldy", c.infile, c.outfile};
    EXPECT_EQ(EXIT_STOPPED, run(3, argv, sys));
    EXPECT_EQ("", sys.streams.out());
    EXPECT_EQ(c.lines, sys.streams.err());
    for (const auto& [name, bytes] : sys.files)
      EXPECT_EQ(name.find(".keldy-"), std::string::npos) << name << " left";
  }
}

TEST(PreFlight, PassesWithExactlyFiveTimesTheText) {
  testing::FakeSystem sys;
  Scratch scratch(sys);
  sys.files["in.txt"] = std::string(100, 'x');
  sys.space = 500;
  EXPECT_FALSE(pre_flight("in.txt", "out.wq1", scratch, sys).stream);
  sys.files["empty.txt"] = "";
  sys.space = 0;
  EXPECT_TRUE(pre_flight("empty.txt", "out.wq1", scratch, sys).stream);
}

// A stream's size is not known before it is read: standard input, a pipe or a device,
// and a file that reports size 0, as those of /proc do, pass whatever the space, and
// the copy is measured instead.
TEST(PreFlight, StreamsPassToTheirCopy) {
  for (const char* name : {"-", "pipe", "proc"}) {
    SCOPED_TRACE(name);
    testing::FakeSystem sys;
    Scratch scratch(sys);
    sys.files[name] = "";
    if (std::string(name) != "proc") sys.stream_files.insert(name);
    sys.space = 1;
    const Text text = pre_flight(name, "out.wq1", scratch, sys);
    EXPECT_TRUE(text.stream);
    EXPECT_EQ(text.available, 1u);
  }
}

}  // namespace
}  // namespace keldy::driver

namespace keldy::driver {
namespace {

// The text is opened once, by the pre-flight, and every reading uses that descriptor,
// both splits alike; a stream is read once, and its copy is what the split reads.
TEST(PreFlight, TheTextIsOpenedOnceForEveryReading) {
  for (const char* name : {"in.txt", "-"}) {
    for (auto mode : {columns::SplitMode::InMemory, columns::SplitMode::DiskAccess}) {
      SCOPED_TRACE(name);
      testing::FakeSystem sys;
      sys.files[name] = "a b\nc d\n";
      if (std::string(name) == "-") sys.stream_files.insert(name);
      {
        RunState state;
        Scratch scratch(sys);
        convert(name, "out.wq1", state, scratch, sys, mode);
      }  // the worksheet's directory is held to the end
      EXPECT_EQ(sys.opens[name], 1);
      if (std::string(name) == "-") {
        EXPECT_EQ(sys.opens[".keldy-000000/text.copy"], 2) << "made, then read";
      }
      EXPECT_EQ(sys.files.count("out.wq1"), 1u);
      EXPECT_EQ(sys.files_open(), 0);
    }
  }
}

}  // namespace
}  // namespace keldy::driver
