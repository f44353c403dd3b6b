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
       "Error opening input file:  function pre_flight (missing.txt: No such file or "
       "directory)\n" +
           texts::kTerminated},
      {"no standard input", 1000, "-", "out.wq1",
       "Error opening input file:  function pre_flight (-: Bad file descriptor)\n" +
           texts::kTerminated},
      {"the text is a directory", 1000, "dir", "out.wq1",
       "Input file dir is not a regular file:  function pre_flight\n" + texts::kTerminated},
      {"the text is a block device", 1000, "/dev/sda", "out.wq1",
       "Input file /dev/sda is not a regular file:  function pre_flight\n" + texts::kTerminated},
      // Descriptor 0 was closed, and the /dev/null put there is no text of the user's.
      {"a path to a closed standard input", 1000, "/dev/stdin", "out.wq1",
       "Error opening input file:  function pre_flight (/dev/stdin: Bad file descriptor)\n" +
           texts::kTerminated},
      {"the worksheet is the text", 1000, "in.txt", "in.txt",
       "Output file in.txt is the input file:  function pre_flight\n" + texts::kTerminated},
      {"an empty worksheet name", 1000, "in.txt", "",
       kCreateFailed + ": No such file or directory)\n" + texts::kTerminated},
      {"a worksheet name ending in a separator", 1000, "in.txt", "sheet/",
       kCreateFailed + "sheet/: Is a directory)\n" + texts::kTerminated},
      {"the worksheet is a directory", 1000, "in.txt", "dir",
       kCreateFailed + "dir: Is a directory)\n" + texts::kTerminated},
      // What the unfinished worksheet's name beside it cannot be.
      {"the temporary name cannot be made", 1000, "in.txt", "locked/out.wq1",
       kCreateFailed + "locked/out.wq1: Permission denied)\n" + texts::kTerminated},
      // A directory whose permissions pass, as any does for root, that takes no new
      // file, as /proc: the probe finds out before the disk-space check, however full.
      {"no file can be made in the directory", 0, "in.txt", "proc/x.wq1",
       kCreateFailed + "proc/x.wq1: No such file or directory)\n" + texts::kTerminated},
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
    sys.files["/dev/sda"] = "a disk";
    sys.block_devices.insert("/dev/sda");
    sys.files["/dev/stdin"] = "";
    sys.to_closed_standard_input.insert("/dev/stdin");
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
// a file that reports size 0, as those of /proc do, and one of /sys, which reports a
// page whatever it holds, pass whatever the space, and the copy is measured instead.
TEST(PreFlight, StreamsPassToTheirCopy) {
  const struct {
    const char* name;
    std::string bytes;
    bool stream, made_up;
  } cases[] = {
      {"-", "", true, false},
      {"pipe", "", true, false},
      {"proc", "", false, false},
      {"sys", std::string(4096, '7'), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    Scratch scratch(sys);
    sys.files[c.name] = c.bytes;
    if (c.stream) sys.stream_files.insert(c.name);
    if (c.made_up) sys.made_up_files.insert(c.name);
    sys.space = 1;
    const Text text = pre_flight(c.name, "out.wq1", scratch, sys);
    EXPECT_TRUE(text.stream);
    EXPECT_EQ(text.available, 1u);
  }
}

// A block device is a disk, not a text, also on standard input, where a directory is
// refused too; every other kind of file there is read as a stream.
TEST(PreFlight, StandardInputIsAStreamUnlessADiskOrADirectory) {
  const struct {
    const char* name;
    bool block_device, directory;
  } cases[] = {{"a disk", true, false}, {"a directory", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    Scratch scratch(sys);
    sys.files["-"] = "bytes";
    if (c.block_device) sys.block_devices.insert("-");
    if (c.directory) sys.directories.insert("-");
    try {
      pre_flight("-", "out.wq1", scratch, sys);
      ADD_FAILURE() << "no stop";
    } catch (const Stopped& s) {
      EXPECT_EQ("Input file - is not a regular file:  function pre_flight\n" + texts::kTerminated,
                s.text);
    }
    EXPECT_EQ(sys.files_open(), 1) << "only the worksheet's directory, held by the scratch";
  }
}

}  // namespace
}  // namespace keldy::driver

namespace keldy::driver {
namespace {

// The text is opened once, by the pre-flight, and every reading uses that descriptor,
// both splits alike; a stream is read once, and its copy is what the split reads:
// through the descriptor it was written by, or, where it has a name (a FUSE file system
// that holds no file without one), through one opened again once it is written.
TEST(PreFlight, TheTextIsOpenedOnceForEveryReading) {
  for (const char* name : {"in.txt", "-", "- by name"}) {
    for (auto mode : {columns::SplitMode::InMemory, columns::SplitMode::DiskAccess}) {
      SCOPED_TRACE(name);
      const bool by_name = std::string(name) == "- by name";
      if (by_name) name = "-";
      testing::FakeSystem sys;
      sys.files[name] = "a b\nc d\n";
      if (std::string(name) == "-") sys.stream_files.insert(name);
      sys.unnamed_refused = by_name;
      {
        RunState state;
        Scratch scratch(sys);
        convert(name, "out.wq1", state, scratch, sys, mode);
      }  // the worksheet's directory is held to the end
      EXPECT_EQ(sys.opens[name], 1);
      if (std::string(name) == "-") {
        EXPECT_EQ(sys.opens[".keldy-000000/text.copy"], by_name ? 2 : 1)
            << (by_name ? "made, then read" : "made, and read as it is");
      }
      EXPECT_EQ(sys.files.count(".keldy-000000/text.copy"), 0u);
      EXPECT_EQ(sys.files.count("out.wq1"), 1u);
      EXPECT_EQ(sys.files_open(), 0);
    }
  }
}

}  // namespace
}  // namespace keldy::driver
