// Failures that no file system shows on demand: read errors, a close that loses data,
// a rename that fails. Each stops the run with its own lines and status 1, and leaves
// nothing of the run behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <new>
#include <set>

#include "columns/analysis.h"
#include "driver/run.h"
#include "run/exit_status.h"
#include "run/failures.h"
#include "support/fake_system.h"
#include "support/texts.h"

namespace keldy {
namespace {

using columns::SplitMode;
namespace texts = testing::texts;

struct Outcome {
  int status;
  std::string err;
};

// A whole run over `sys` of in.txt into out.wq1, with the split `mode`.
Outcome run_over(testing::FakeSystem& sys, SplitMode mode = SplitMode::Choose) {
  const char* const argv[] = {"keldy", "in.txt", "out.wq1"};
  const int status = driver::run(3, argv, sys, mode);
  return {status, sys.streams.err()};
}

// Nothing of the run is left: the text, and the worksheet that was there, if any.
void expect_nothing_left(const testing::FakeSystem& sys, const char* old_sheet) {
  std::map<std::string, std::string> want{{"in.txt", sys.files.at("in.txt")}};
  if (old_sheet != nullptr) want["out.wq1"] = old_sheet;
  EXPECT_EQ(want, sys.files);
  EXPECT_TRUE(sys.directories.empty());
  EXPECT_EQ(0, sys.files_open());  // a stop closes what the stages opened, the text too
}

TEST(Stops, EveryFailedReadCloseAndRenameStopsTheRunWithItsOwnReason) {
  const std::string column0 = ".keldy-000000/0.TMP";
  const struct {
    const char* name;
    std::function<void(testing::FakeSystem&)> arrange;
    SplitMode mode;
    std::string err;
  } cases[] = {
      {"the text cannot be read",
       [](auto& s) {
         s.failing_reads.insert("in.txt");
         s.error = EIO;
       },
       SplitMode::Choose,
       "Error reading input file in.txt in function split (Input/output error)\n" +
           texts::kTerminated},
      // The analysis reads the whole text; the second reading fails.
      {"the text fails on the second reading, in memory",
       [](auto& s) {
         s.failing_reads_after_rewind.insert("in.txt");
         s.error = EISDIR;
       },
       SplitMode::InMemory,
       "Error reading input file in.txt in function split (Is a directory)\n" + texts::kTerminated},
      {"the text fails on the second reading, on disk",
       [](auto& s) {
         s.failing_reads_after_rewind.insert("in.txt");
         s.error = ESTALE;
       },
       SplitMode::DiskAccess,
       texts::kDiskAccess +
           "Cannot Read Input file: function o_split (in.txt: Stale file handle)\n" +
           texts::kTerminated},
      {"a column file that loses its data on close, in memory",
       [&](auto& s) {
         s.failing_closes.insert(column0);
         s.error = ENOSPC;
       },
       SplitMode::InMemory,
       "Error writing column files:  function split (No space left on device)\n" +
           texts::kTerminated},
      {"a column file that loses its data on close, on disk",
       [&](auto& s) {
         s.failing_closes.insert(column0);
         s.error = EDQUOT;
       },
       SplitMode::DiskAccess,
       texts::kDiskAccess +
           "Error writing output file:  function break_up (Disk quota exceeded)\n" +
           texts::kTerminated},
      {"a column file cannot be read back",
       [&](auto& s) {
         s.failing_reads.insert(column0);
         s.error = EIO;
       },
       SplitMode::InMemory,
       "Error reading input files: 0.TMP function parseit (Input/output error)\n" +
           texts::kTerminated},
      {"the worksheet cannot be renamed into place",
       [](auto& s) {
         s.failing_renames = true;
         s.error = EACCES;
       },
       SplitMode::Choose,
       "Error renaming output file to out.wq1:  function main (Permission denied)\n" +
           texts::kTerminated},
      {"the worksheet that replaces one cannot be synced",
       [](auto& s) {
         s.files["out.wq1"] = "old";
         s.failing_syncs = true;
         s.error = EROFS;
       },
       SplitMode::Choose,
       "Error writing output file:  function main (out.wq1: Read-only file system)\n" +
           texts::kTerminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    sys.files["in.txt"] = "a b\nc d\n";
    c.arrange(sys);
    const bool had_sheet = sys.files.count("out.wq1") != 0;
    const Outcome got = run_over(sys, c.mode);
    EXPECT_EQ(EXIT_STOPPED, got.status);
    EXPECT_EQ(c.err, got.err);
    expect_nothing_left(sys, had_sheet ? "old" : nullptr);
  }
}

// Every stop about the text or the worksheet names its path as the user gave it, before
// the system's reason: never the copy's or the unfinished worksheet's name.
TEST(Stops, StopsAboutTheTextOrTheWorksheetNameItsPathAsGiven) {
  const std::string sheet = "out/s.wq1";
  const std::string beside = "out/.s.wq1.keldy-";  // the unfinished worksheet's name
  const struct {
    const char* name;
    std::string text;
    std::function<void(testing::FakeSystem&)> arrange;
    SplitMode mode;
    std::string err;
  } cases[] = {
      {"no such text", "data/none.txt", [](auto&) {}, SplitMode::Choose,
       "Error opening input file:  function pre_flight (data/none.txt: No such file or "
       "directory)\n"},
      {"no standard input", "-", [](auto&) {}, SplitMode::Choose,
       "Error opening input file:  function pre_flight (-: Bad file descriptor)\n"},
      {"the copy of a stream cannot be written", "data/pipe",
       [](auto& s) { s.failing_writes_after["out/.keldy-"] = 0; }, SplitMode::Choose,
       "Error writing input copy:  function spool (data/pipe: No space left on device)\n"},
      {"the text fails on the second reading, on disk", "data/in.txt",
       [](auto& s) { s.failing_reads_after_rewind.insert("data/in.txt"); }, SplitMode::DiskAccess,
       texts::kDiskAccess +
           "Cannot Read Input file: function o_split (data/in.txt: No space left on device)\n"},
      {"the unfinished worksheet cannot be made", "data/in.txt",
       [&](auto& s) { s.failing_creates[beside + "XXXXXXXX"] = EACCES; }, SplitMode::Choose,
       "Error opening output file:  function: build1 (out/s.wq1: Permission denied)\n"},
      {"the frame cannot be written", "data/in.txt",
       [&](auto& s) { s.failing_writes_after[beside] = 0; }, SplitMode::Choose,
       "Error writing output file:  function: build1 (out/s.wq1: No space left on device)\n"},
      {"the cells cannot be written", "data/in.txt",
       [&](auto& s) { s.failing_writes_after[beside] = 1; }, SplitMode::Choose,
       "Error writing output file:  function parseit (out/s.wq1: No space left on device)\n"},
      {"the end cannot be written", "data/in.txt",
       [&](auto& s) { s.failing_writes_after[beside] = 2; }, SplitMode::Choose,
       "Error writing output file:  function: build2 (out/s.wq1: No space left on device)\n"},
      {"the worksheet that replaces one cannot be synced", "data/in.txt",
       [&](auto& s) {
         s.files[sheet] = "old";
         s.failing_syncs = true;
       },
       SplitMode::Choose,
       "Error writing output file:  function main (out/s.wq1: No space left on device)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    sys.directories.insert("out");
    sys.files["data/in.txt"] = "a b\nc d\n";
    sys.files["data/pipe"] = "a b\n";
    sys.stream_files.insert("data/pipe");
    sys.error = ENOSPC;
    c.arrange(sys);
    std::map<std::string, std::string> left = sys.files;  // the text, and an old worksheet
    const char* const argv[] = {"keldy", c.text.c_str(), sheet.c_str()};
    EXPECT_EQ(EXIT_STOPPED, driver::run(3, argv, sys, c.mode));
    EXPECT_EQ(c.err + texts::kTerminated, sys.streams.err());
    EXPECT_EQ(left, sys.files);
    EXPECT_EQ(std::set<std::string>{"out"}, sys.directories);
  }
}

// The second reading is held to the bytes of the first; any other change stops the
// run, whichever split reads.
TEST(Stops, ATextChangedBetweenItsReadingsStopsTheRun) {
  const std::string changed =
      "Input file in.txt changed while it was read:  function split\n" + texts::kTerminated;
  const struct {
    const char* name;
    std::string now;  ///< the text's bytes when it is read again
  } changes[] = {
      {"a byte rewritten in place", "a b\nc e\n"},
      {"cut shorter", "a b\n"},
      {"a Ctrl-Z written into it", "a b\x1a"},
  };
  for (const auto& c : changes) {
    for (auto mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
      SCOPED_TRACE(std::string(c.name) +
                   (mode == SplitMode::InMemory ? ", in memory" : ", on disk"));
      testing::FakeSystem sys;
      sys.files["in.txt"] = "a b\nc d\n";
      sys.rewritten_on_rewind["in.txt"] = c.now;
      const Outcome got = run_over(sys, mode);
      EXPECT_EQ(EXIT_STOPPED, got.status);
      EXPECT_EQ((mode == SplitMode::DiskAccess ? texts::kDiskAccess : "") + changed, got.err);
      EXPECT_TRUE(sys.directories.empty());
      EXPECT_EQ(0u, sys.files.count("out.wq1"));
      EXPECT_EQ(0, sys.files_open());
    }
  }
}

// Bytes appended after the first reading are not read again: the run completes with
// the text as the analysis saw it.
TEST(Stops, BytesAppendedAfterTheFirstReadingAreNotRead) {
  for (auto mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
    testing::FakeSystem sys;
    sys.files["in.txt"] = "a b\nc d\n";
    sys.rewritten_on_rewind["in.txt"] = "a b\nc d\ne f g h i\n";
    RunState state;
    Scratch scratch(sys);
    auto in = sys.open("in.txt", platform::Mode::Read);
    columns::split("in.txt", *in, state, scratch, sys, mode);
    (void)sys.close(*in);  // read only
    EXPECT_EQ(sys.column_files(), (std::map<int, std::string>{{0, "a\nc\n\n"}, {1, "b\nd\n"}}));
    scratch.remove_all();
  }
}

// The one reading goes to the size the text had when it was opened: bytes appended
// since are not read, and a text that ends before it has changed.
TEST(Stops, TheReadingGoesToTheSizeAtTheOpening) {
  const struct {
    const char* name;
    std::uint64_t size;
    int status;
    std::string err;
  } cases[] = {
      {"appended after the opening", 4, EXIT_DONE, ""},
      {"as large as at the opening", 8, EXIT_DONE, ""},
      {"cut after the opening", 9, EXIT_STOPPED,
       "Input file in.txt changed while it was read:  function split\n" + texts::kTerminated},
  };
  for (const auto& c : cases) {
    for (const SplitMode mode : {SplitMode::Choose, SplitMode::InMemory, SplitMode::DiskAccess}) {
      SCOPED_TRACE(std::string(c.name) + ", split " + std::to_string(static_cast<int>(mode)));
      testing::FakeSystem sys;
      sys.files["in.txt"] = "a b\nc d\n";
      sys.sizes_at_open["in.txt"] = c.size;
      const Outcome got = run_over(sys, mode);
      EXPECT_EQ(c.status, got.status);
      EXPECT_EQ((mode == SplitMode::DiskAccess && c.status == EXIT_DONE ? texts::kDiskAccess
                                                                        : std::string()) +
                    c.err,
                got.err);
      if (c.status == EXIT_DONE) {
        // The cells of "a b\n" alone where only four bytes were there at the opening.
        const std::string& sheet = sys.files.at("out.wq1");
        EXPECT_EQ(c.size == 4, sheet.find('c') == std::string::npos);
      } else {
        expect_nothing_left(sys, nullptr);
      }
    }
  }
}

// Clean-up that fails says so, and the complete run still ends with status 0: with
// column files, and with the text's rows kept in memory, where only the work directory
// is left to remove.
TEST(Stops, ARemovalThatFailsIsAWarning) {
  const std::string dir = "Warning: could not remove .keldy-000000 (Device or resource busy)\n";
  for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess, SplitMode::Choose}) {
    SCOPED_TRACE(static_cast<int>(mode));
    testing::FakeSystem sys;
    sys.files["in.txt"] = "a b\nc d\n";
    sys.failing_removes.insert(".keldy-000000/1.TMP");
    sys.failing_removes.insert(".keldy-000000");
    sys.error = EBUSY;
    const Outcome got = run_over(sys, mode);
    EXPECT_EQ(EXIT_DONE, got.status);
    EXPECT_EQ(mode == SplitMode::Choose
                  ? dir
                  : (mode == SplitMode::DiskAccess ? texts::kDiskAccess : std::string()) +
                        "Warning: could not remove .keldy-000000/1.TMP (Device or resource "
                        "busy)\n" +
                        dir,
              got.err);
  }
}

// A stop thrown by a stage carries its lines; the run writes them and nothing more.
TEST(Stops, AStageThrowsItsStopAndTheRunAloneWritesIt) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = "a b\n";
  sys.failing_renames = true;
  sys.error = EXDEV;
  RunState state;
  Scratch scratch(sys);
  try {
    driver::convert("in.txt", "out.wq1", state, scratch, sys);
    ADD_FAILURE() << "no stop";
  } catch (const Stopped& s) {
    EXPECT_EQ(Failure::Publish, s.id);
    EXPECT_EQ(
        "Error renaming output file to out.wq1:  function main (Invalid cross-device link)\n" +
            texts::kTerminated,
        s.text);
  }
  EXPECT_EQ("", sys.streams.err());
  // Until the run removes them, the unfinished worksheet and the work directory stay.
  EXPECT_EQ(2u, sys.files.size());
  scratch.remove_all();
  EXPECT_EQ(1u, sys.files.size());
}

// Memory that runs out in a stage stops the run naming that stage's function; an inner
// stage that runs out names itself, not the stage around it.
TEST(Stops, MemoryThatRunsOutNamesItsStage) {
  const struct {
    Stage stage;
    const char* function;
  } cases[] = {
      {Stage::PreFlight, "pre_flight"}, {Stage::Split, "split"},
      {Stage::DiskSplit, "o_split"},    {Stage::WriteFrame, "build1"},
      {Stage::WriteCells, "parseit"},   {Stage::WriteEnd, "build2"},
      {Stage::CleanUp, "clean_up"},     {Stage::Report, "report"},
      {Stage::Publish, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    try {
      guard_memory(Stage::Split, [&] { guard_memory(c.stage, [] { throw std::bad_alloc(); }); });
      ADD_FAILURE() << "no stop";
    } catch (const Stopped& s) {
      EXPECT_EQ(Failure::OutOfMemory, s.id);
      EXPECT_EQ(std::string("Out of memory:  function ") + c.function + "\n" + texts::kTerminated,
                s.text);
    }
  }
}

// The worksheet's permissions and owner, refused by a file system that keeps none:
// the run goes on. Any other failure of them is a stop.
TEST(Replacing, PermissionsAFileSystemCannotKeepAreNoStop) {
  for (int error : {EPERM, ENOSYS, EOPNOTSUPP, EIO}) {
    SCOPED_TRACE(error);
    for (bool replacing : {false, true}) {
      testing::FakeSystem sys;
      sys.files["in.txt"] = "1 2\na b\n";
      if (replacing) sys.files["out.wq1"] = "old";
      sys.permissions_error = error;
      sys.owner_error = error;
      const Outcome o = run_over(sys);
      if (error == EIO) {
        EXPECT_EQ(o.status, EXIT_STOPPED);
        EXPECT_EQ(o.err,
                  "Error writing output file:  function main (out.wq1: Input/output error)\n" +
                      texts::kTerminated);
        expect_nothing_left(sys, replacing ? "old" : nullptr);
      } else {
        EXPECT_EQ(o.status, EXIT_DONE) << o.err;
        EXPECT_EQ(sys.files.size(), 2u);
        EXPECT_NE(sys.files.at("out.wq1"), "old");
      }
    }
  }
}

// The report comes once the worksheet is in place: standard output that cannot be
// written is a warning, the worksheet stays, and the status is 0.
TEST(Replacing, AReportThatCannotBeWrittenLeavesTheWorksheet) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = "a b\nc d\n";
  sys.files["out.wq1"] = "old";
  sys.failing_stdout = true;
  sys.error = ENOSPC;
  const Outcome o = run_over(sys);
  EXPECT_EQ(o.status, EXIT_DONE);
  EXPECT_EQ(o.err, "Warning: could not write the report (No space left on device)\n");
  EXPECT_EQ(sys.files.size(), 2u);
  EXPECT_NE(sys.files.at("out.wq1"), "old");
}

// In place: a file with a second name, or one a rename may not replace. Its bytes do
// not change until its room is reserved; a reservation that fails leaves them as they
// were, and cuts away what it added.
TEST(Replacing, InPlaceReservesRoomBeforeAnyByteChanges) {
  const std::string old(100, 'o');
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "a second name" : "a sticky directory");
    testing::FakeSystem done;
    done.files["in.txt"] = "1 2\na b\n";
    testing::FakeSystem plain = done;
    EXPECT_EQ(run_over(plain).status, EXIT_DONE);
    done.files["out.wq1"] = old;
    (linked ? done.linked : done.rename_refused).insert("out.wq1");
    testing::FakeSystem short_of_room = done;
    short_of_room.reserve_error = ENOSPC;
    short_of_room.reserve_leaves = 4096;

    EXPECT_EQ(run_over(done).status, EXIT_DONE);
    EXPECT_EQ(done.files.at("out.wq1"), plain.files.at("out.wq1"));  // cut to its new size
    EXPECT_EQ(done.files.size(), 2u);

    const Outcome o = run_over(short_of_room);
    EXPECT_EQ(o.status, EXIT_STOPPED);
    EXPECT_EQ(o.err,
              "Error writing output file:  function main (out.wq1: No space left on device)\n" +
                  texts::kTerminated);
    expect_nothing_left(short_of_room, old.c_str());
  }
}

// In place, the set-ID bits are cleared once the room is reserved: should that fail
// for any reason but a file system without permissions, the old worksheet is left as
// it was, without the room its reservation added.
TEST(Replacing, InPlaceSetIdBitsThatCannotBeClearedLeaveTheOldWorksheet) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = "1 2\na b\n";
  sys.files["out.wq1"] = "old";  // shorter than the worksheet: the reservation adds to it
  sys.linked.insert("out.wq1");
  sys.permissions["out.wq1"] = 04644;
  sys.permissions_error = EIO;

  const Outcome o = run_over(sys);

  EXPECT_EQ(o.status, EXIT_STOPPED);
  EXPECT_EQ(o.err, "Error writing output file:  function main (out.wq1: Input/output error)\n" +
                       texts::kTerminated);
  expect_nothing_left(sys, "old");
}

}  // namespace
}  // namespace keldy

namespace keldy {
namespace {

using platform::Attribute;

// Replacing gives the new file the old one's extended attributes, its ACL among them,
// but no capability, which could grant more than its mode, and no trusted.* attribute.
TEST(Replacing, TheOldFilesAttributesGoOverButNoCapabilityAndNoTrustedOne) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = "1 2\na b\n";
  sys.files["out.wq1"] = "old";
  const Attribute acl{"system.posix_acl_access", std::string("\x02\0\0\0", 4)};
  const Attribute note{"user.note", "kept"};
  sys.attributes["out.wq1"] = {note, {"security.capability", "cap"}, acl, {"trusted.x", "t"}};

  const Outcome o = run_over(sys);

  EXPECT_EQ(o.status, EXIT_DONE) << o.err;
  EXPECT_EQ(sys.files.size(), 2u);
  EXPECT_NE(sys.files.at("out.wq1"), "old");
  EXPECT_EQ(sys.attributes.at("out.wq1"), (std::vector<Attribute>{note, acl}));
  EXPECT_TRUE(sys.lock_log.empty()) << "a rename needs no lock";
}

// An attribute the new file cannot be given, or one of the old file that cannot be
// read: the new file would give someone more than the old one did, so the old one is
// written over in place and keeps its own.
TEST(Replacing, AnAttributeThatCannotBeReadOrGivenMeansWritingInPlace) {
  for (bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "the old file's attributes cannot be read" : "the ACL cannot be given");
    testing::FakeSystem sys;
    sys.files["in.txt"] = "1 2\na b\n";
    testing::FakeSystem alone = sys;
    ASSERT_EQ(run_over(alone).status, EXIT_DONE);
    sys.files["out.wq1"] = "old";
    const std::vector<Attribute> old{{"system.posix_acl_access", "acl"}, {"user.note", "kept"}};
    sys.attributes["out.wq1"] = old;
    if (reading) {
      sys.failing_attribute_reads.insert("out.wq1");
    } else {
      sys.failing_attribute_sets.insert("system.posix_acl_access");
    }
    sys.error = EPERM;

    const Outcome o = run_over(sys);

    EXPECT_EQ(o.status, EXIT_DONE) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(sys.lock_log, (std::vector<std::string>{"tried out.wq1"})) << "not in place";
    EXPECT_EQ(sys.files.at("out.wq1"), alone.files.at("out.wq1"));
    EXPECT_EQ(sys.attributes.at("out.wq1"), old);
    EXPECT_EQ(sys.files.size(), 2u);
    EXPECT_EQ(sys.files_open(), 0);
  }
}

// An old file gone before its attributes are read has none to keep: the rename puts
// the worksheet under its name all the same.
TEST(Replacing, AnOldFileGoneBeforeItsAttributesAreReadIsReplacedByTheRename) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = "1 2\na b\n";
  testing::FakeSystem alone = sys;
  ASSERT_EQ(run_over(alone).status, EXIT_DONE);
  sys.files["out.wq1"] = "old";
  sys.failing_attribute_reads.insert("out.wq1");
  sys.error = ENOENT;

  const Outcome o = run_over(sys);

  EXPECT_EQ(o.status, EXIT_DONE) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(sys.lock_log.empty()) << "not in place";
  EXPECT_EQ(sys.files.at("out.wq1"), alone.files.at("out.wq1"));
  EXPECT_EQ(sys.files.size(), 2u);
}

// A run that would write its worksheet in place while another program holds a lock
// on it says so once and waits for it; a run that finds it free says nothing.
TEST(TakingTurns, ARunThatMustWaitForTheLockSaysSoOnce) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "locked by another program" : "free");
    testing::FakeSystem sys;
    sys.files["in.txt"] = "1 2\na b\n";
    sys.files["out.wq1"] = "old";
    sys.linked.insert("out.wq1");
    if (held) sys.locked_elsewhere.insert("out.wq1");

    const Outcome o = run_over(sys);

    EXPECT_EQ(o.status, EXIT_DONE) << o.err;
    EXPECT_EQ(o.err, held ? "Waiting for another program to finish writing out.wq1\n" : "");
    EXPECT_EQ(sys.lock_log, held ? (std::vector<std::string>{"tried out.wq1", "waited for out.wq1"})
                                 : (std::vector<std::string>{"tried out.wq1"}));
    EXPECT_NE(sys.files.at("out.wq1"), "old");
    EXPECT_EQ(sys.files.size(), 2u);
    EXPECT_EQ(sys.files_open(), 0);
  }
}

}  // namespace
}  // namespace keldy
