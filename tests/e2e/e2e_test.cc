// Runs of the built keldy, each in a fresh directory: the usage text, complete
// conversions checked byte for byte against hand-built worksheets, the user's own
// files, and the stops that end a run early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "support/hex_listing.h"
#include "support/texts.h"
#include "support/tmpfs.h"
#include "worksheet/decode.h"

#ifndef KELDY_TEST_DATA
#error "KELDY_TEST_DATA must name the directory of the reference worksheets"
#endif

namespace keldy::testing {
namespace {
using texts::kAnalyzing;
using texts::kCleaningUp;
using texts::kDiskAccess;
using texts::kParsing;
using texts::kUsage;
namespace fs = std::filesystem;

/// The bytes of the hex listing tests/e2e/data/<name>.hex.
std::string reference(const std::string& name) {
  return hex_listing(fs::path(KELDY_TEST_DATA) / (name + ".hex"));
}

/// The records of a worksheet, one per line, for a failure message.
std::string listing(const std::string& bytes) {
  worksheet::MemorySource source(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  worksheet::RecordStream stream(source);
  worksheet::Record r;
  worksheet::DecodeError err;
  worksheet::RecordStream::Next got = worksheet::RecordStream::Next::End;
  std::string text;
  char hex[4];
  while ((got = stream.next(r, err)) == worksheet::RecordStream::Next::Record) {
    text += std::to_string(r.offset) + ": " + std::string(worksheet::record_name(r.opcode)) + " (" +
            std::to_string(r.opcode) + ")";
    for (std::size_t i = 0; i < r.body.size() && i < 24; ++i) {
      std::snprintf(hex, sizeof hex, " %02X", r.body[i]);
      text += hex;
    }
    text += r.body.size() > 24 ? " ...\n" : "\n";
    if (r.opcode == worksheet::kEndOpcode) break;
  }
  if (got == worksheet::RecordStream::Next::Fault)
    text += "broken at " + std::to_string(err.offset) + ": " + err.what + "\n";
  return text;
}

/// Worksheet bytes against a reference, with both listed and the first difference on failure.
::testing::AssertionResult same_worksheet(const std::string& want, const std::string& got) {
  if (want == got) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  return ::testing::AssertionFailure()
         << "worksheets differ from byte " << at << " (reference " << want.size() << " bytes, got "
         << got.size() << ")\nreference:\n"
         << listing(want) << "got:\n"
         << listing(got);
}

/// The progress lines and the report of a complete run; the two time lines vary.
void expect_complete_stdout(const std::string& out, int columns, int rows, long long records) {
  std::string fixed =
      kAnalyzing + kParsing + kCleaningUp + "\nKELDY has finished processing your text file.\n";
  fixed += "A total of " + std::to_string(columns) + " columns and " + std::to_string(rows) +
           " rows were parsed\n";
  fixed += "for a total of " + std::to_string(records) + " records (cells).\n";
  ASSERT_EQ(fixed, out.substr(0, fixed.size())) << out;
  static const std::regex times(
      "This operation took [0-9]+ minute\\(s\\) and [0-9]+ second\\(s\\)\\.\n"
      "Average number of cells processed per second: -?[0-9]+\\.[0-9]{2}\\.\n");
  EXPECT_TRUE(std::regex_match(out.substr(fixed.size()), times)) << out.substr(fixed.size());
}

// ---- the usage text

TEST(Usage, WrongArgumentCountPrintsSixLinesAndCreatesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"data.txt"}, {"data.txt", "data.wq1", "extra.wq1"}, {"-q", "data.txt"}, {"--"}};
  for (const auto& args : cases) {
    std::string line = "keldy";
    for (const std::string& a : args) line += " " + a;
    SCOPED_TRACE(line);
    ScratchDir dir;
    write_file(dir.path() / "data.txt", "a b\nc d\n");
    const RunResult r = run_keldy(args, dir.path());
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(kUsage, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::vector<std::string>{"data.txt"}, entries(dir.path()));
    EXPECT_EQ("a b\nc d\n", read_file(dir.path() / "data.txt"));
  }
}

// What an answer to the one argument `arg` must be, standard output going to
// `stdout_to` when it is not empty: the status and the lines, and nothing made.
struct Answer {
  const char* name;
  std::string arg, stdout_to;
  int status;
  std::string out, err;
};

void expect_answer(const Answer& c) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  write_file(dir.path() / "data.txt", "a b\n");
  RunOptions options;
  options.stdout_to = c.stdout_to;
  const RunResult r = run_keldy({c.arg}, dir.path(), options);
  EXPECT_EQ(c.status, r.status) << r.err;
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  EXPECT_EQ(std::vector<std::string>{"data.txt"}, entries(dir.path()));
}

// The one argument --help or --version: an answer on standard output, status 0, and
// nothing made.
TEST(Usage, HelpAndVersionAnswerOnStandardOutput) {
  for (const Answer& c : {
           Answer{"--help", "--help", "", 0, texts::kHelp, ""},
           Answer{"--version", "--version", "", 0, "keldy " KELDY_VERSION "\n", ""},
       })
    expect_answer(c);
}

// An answer that cannot be written is a failure, shown on a device that is always full.
TEST(Usage, AnAnswerThatCannotBeWrittenFails) {
  const std::string full_device = "/dev/full";
  if (!fs::exists(full_device)) GTEST_SKIP() << "no " << full_device << " on this system";
  const std::string no_space =
      "Error writing standard output:  function main (No space left on device)\n"
      "Program Terminated.\n";
  for (const Answer& c : {
           Answer{"--help to a full device", "--help", full_device, 1, "", no_space},
           Answer{"--version to a full device", "--version", full_device, 1, "", no_space},
       })
    expect_answer(c);
}

// ---- the command line, read as GNU tools read theirs

// Command lines accepted and refused: the streams and status of each, and what it
// leaves. A conversion writes the worksheet that the plain run writes; a refusal is its
// one line and the usage text on standard error, status 2, and makes nothing.
TEST(CommandLine, AcceptedAndRefusedLines) {
  const std::string text = "a b\n1 2\n";
  const std::string usage_after = kUsage;
  const std::string progress = "(progress)";  // the complete run's lines, checked apart
  const struct {
    std::vector<std::string> args;
    bool stdin_text;  // the text on standard input, as well as in data.txt
    int status;
    std::string out, err;
    bool converts;
  } cases[] = {
      // accepted
      {{"data.txt", "s.wq1"}, false, 0, progress, "", true},
      {{"-q", "data.txt", "s.wq1"}, false, 0, "", "", true},
      {{"--quiet", "data.txt", "s.wq1"}, false, 0, "", "", true},
      {{"--qu", "data.txt", "s.wq1"}, false, 0, "", "", true},  // a prefix
      {{"-qq", "data.txt", "s.wq1"}, false, 0, "", "", true},   // bundled
      {{"data.txt", "s.wq1", "-q"}, false, 0, "", "", true},    // after the paths
      {{"data.txt", "--quiet", "s.wq1"}, false, 0, "", "", true},
      {{"-", "s.wq1"}, true, 0, progress, "", true},
      {{"-q", "-", "s.wq1"}, true, 0, "", "", true},
      {{"-q", "--", "-", "s.wq1"}, true, 0, "", "", true},  // after --, - is still the input
      // answers: where they stand, before anything else
      {{"--help"}, false, 0, texts::kHelp, "", false},
      {{"--help", "data.txt", "s.wq1"}, false, 0, texts::kHelp, "", false},
      {{"data.txt", "s.wq1", "--help"}, false, 0, texts::kHelp, "", false},
      {{"--he", "--foo"}, false, 0, texts::kHelp, "", false},
      {{"-q", "--version", "--help"}, false, 0, "keldy " KELDY_VERSION "\n", "", false},
      {{"--ver"}, false, 0, "keldy " KELDY_VERSION "\n", "", false},
      // refused: the first error met wins over a later answer
      {{"--foo", "--help"},
       false,
       2,
       "",
       "keldy: unrecognized option '--foo'\n" + usage_after,
       false},
      {{"--foo=bar", "data.txt", "s.wq1"},
       false,
       2,
       "",
       "keldy: unrecognized option '--foo=bar'\n" + usage_after,
       false},
      {{"-x", "data.txt", "s.wq1"},
       false,
       2,
       "",
       "keldy: invalid option -- 'x'\n" + usage_after,
       false},
      {{"-qx", "data.txt", "s.wq1"},
       false,
       2,
       "",
       "keldy: invalid option -- 'x'\n" + usage_after,
       false},
      {{"--quiet=x", "data.txt", "s.wq1"},
       false,
       2,
       "",
       "keldy: option '--quiet' doesn't allow an argument\n" + usage_after,
       false},
      {{"data.txt", "s.wq1", "--q=x", "--help"},
       false,
       2,
       "",
       "keldy: option '--quiet' doesn't allow an argument\n" + usage_after,
       false},
      {{"data.txt", "-"},
       false,
       2,
       "",
       "keldy: the worksheet cannot be standard output\n" + usage_after,
       false},
      {{"-", "-"},
       true,
       2,
       "",
       "keldy: the worksheet cannot be standard output\n" + usage_after,
       false},
      {{"-q"}, false, 2, "", kUsage, false},
      {{"-q", "data.txt", "s.wq1", "t.wq1"}, false, 2, "", kUsage, false},
      {{"--", "--help"}, false, 2, "", kUsage, false},
      // after --, a name that begins with a dash is a file's
      {{"--", "-q", "s.wq1"},
       false,
       1,
       "",
       "Error opening input file:  function pre_flight (-q: No such file or directory)\n"
       "Program Terminated.\n",
       false},
  };
  ScratchDir plain;
  write_file(plain.path() / "data.txt", text);
  ASSERT_EQ(0, run_keldy({"data.txt", "s.wq1"}, plain.path()).status);
  const std::string want_sheet = read_file(plain.path() / "s.wq1");
  for (const auto& c : cases) {
    std::string line = "keldy";
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    ScratchDir dir;
    write_file(dir.path() / "data.txt", text);
    RunOptions options;
    if (c.stdin_text) options.stdin_bytes = text;
    const RunResult r = run_keldy(c.args, dir.path(), options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.out == progress) {
      expect_complete_stdout(r.out, 1, 1, 1);
    } else {
      EXPECT_EQ(c.out, r.out);
    }
    if (c.converts) {
      EXPECT_EQ((std::vector<std::string>{"data.txt", "s.wq1"}), entries(dir.path()));
      if (fs::exists(dir.path() / "s.wq1")) {
        EXPECT_TRUE(same_worksheet(want_sheet, read_file(dir.path() / "s.wq1")));
      }
    } else {
      EXPECT_EQ(std::vector<std::string>{"data.txt"}, entries(dir.path()));
    }
  }
}

// ---- complete runs

struct Conversion {
  const char* name;
  std::string text;
  const char* reference;  ///< tests/e2e/data/<reference>.hex
  int columns, rows;      ///< the report's figures: the highest column index, line feeds - 1
  long long records;      ///< the report's total, columns x rows
  std::string err;
  std::string worksheet = "data.wq1";
};

const std::string kMixed =
    "Sales report\r\n\r\nitem qty price\r\napple 12 0.50\r\npear 7\r\nplum -3 1.25\r\n";

const Conversion kConversions[] = {
    {"mixed table with a title, a blank line and a short line, CRLF", kMixed, "mixed", 2, 5, 10,
     ""},
    {"right-aligned table", "   1   2   3\n  10  20  30\n", "right_aligned", 3, 1, 3, ""},
    {"right-aligned line without line feed, on disk", "   1   2   3", "right_aligned_one_line", 3,
     -1, -3, kDiskAccess},
    {"last line wider and without line feed", "a b\nc d e f", "last_line_wider", 3, 0, 0, ""},
    {"one line without line feed, on disk", "a b c", "one_line", 2, -1, -2, kDiskAccess},
    {"words of 254 and 255 characters",
     std::string(253, 'a') + "Z 1\n" + std::string(253, 'b') + "YZ 2\nend 3\n", "long_lines", 1, 2,
     2, ""},
    {"one word per line, on disk", "12\n3.5\nN/A\n", "one_word_per_line", 0, 2, 0, kDiskAccess},
    {"worksheet with another extension", kMixed, "mixed", 2, 5, 10, "", "table.xls"},
    {"worksheet without extension", kMixed, "mixed", 2, 5, 10, "", "table"},
};

TEST(Conversion, WritesTheWorksheetAndLeavesNothingElse) {
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "data.txt", c.text);
    const RunResult r = run_keldy({"data.txt", c.worksheet}, dir.path());
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.err, r.err);
    expect_complete_stdout(r.out, c.columns, c.rows, c.records);
    std::vector<std::string> left{"data.txt", c.worksheet};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, entries(dir.path()));  // no work directory, no temporary worksheet
    if (!fs::exists(dir.path() / c.worksheet)) {
      ADD_FAILURE() << "no worksheet " << c.worksheet;
      continue;
    }
    EXPECT_TRUE(same_worksheet(reference(c.reference), read_file(dir.path() / c.worksheet)));
  }
}

// A text on standard input converts as the same bytes in a file do: the same worksheet,
// the same lines, whichever split runs.
TEST(CommandLine, StandardInputConvertsAsAFile) {
  const struct {
    const char* name;
    std::string text;
    int columns, rows;
    long long records;
    std::string err;
  } cases[] = {
      {"in memory", kMixed, 2, 5, 10, ""},
      {"on disk", "12\n3.5\nN/A\n", 0, 2, 0, kDiskAccess},
      {"empty", "", 0, -1, 0, kDiskAccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "data.txt", c.text);
    const RunResult file = run_keldy({"data.txt", "file.wq1"}, dir.path());
    RunOptions from_stdin;
    from_stdin.stdin_bytes = c.text;
    const RunResult stream = run_keldy({"-", "stream.wq1"}, dir.path(), from_stdin);
    EXPECT_EQ(0, file.status) << file.err;
    EXPECT_EQ(0, stream.status) << stream.err;
    EXPECT_EQ(c.err, file.err);
    EXPECT_EQ(c.err, stream.err);
    expect_complete_stdout(stream.out, c.columns, c.rows, c.records);
    // Quiet, the same worksheet, nothing on standard output, the notices still there.
    const RunResult quiet = run_keldy({"-q", "-", "quiet.wq1"}, dir.path(), from_stdin);
    EXPECT_EQ(0, quiet.status) << quiet.err;
    EXPECT_EQ("", quiet.out);
    EXPECT_EQ(c.err, quiet.err);
    EXPECT_EQ((std::vector<std::string>{"data.txt", "file.wq1", "quiet.wq1", "stream.wq1"}),
              entries(dir.path()));
    EXPECT_TRUE(
        same_worksheet(read_file(dir.path() / "file.wq1"), read_file(dir.path() / "stream.wq1")));
    EXPECT_TRUE(
        same_worksheet(read_file(dir.path() / "file.wq1"), read_file(dir.path() / "quiet.wq1")));
  }
}

// Standard input redirected from a file is read as a stream too, and examined as any
// text is: the worksheet itself there is the same-file case.
TEST(CommandLine, StandardInputFromAFile) {
  ScratchDir dir;
  write_file(dir.path() / "data.txt", kMixed);
  const RunResult file = run_keldy({"data.txt", "file.wq1"}, dir.path());
  ASSERT_EQ(0, file.status) << file.err;
  RunOptions redirected;
  redirected.stdin_from = dir.path() / "data.txt";

  const RunResult r = run_keldy({"-", "stream.wq1"}, dir.path(), redirected);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  expect_complete_stdout(r.out, 2, 5, 10);
  EXPECT_TRUE(
      same_worksheet(read_file(dir.path() / "file.wq1"), read_file(dir.path() / "stream.wq1")));

  const RunResult same = run_keldy({"-", "data.txt"}, dir.path(), redirected);
  EXPECT_EQ(1, same.status);
  EXPECT_EQ("", same.out);
  EXPECT_EQ("Output file data.txt is the input file:  function pre_flight\nProgram Terminated.\n",
            same.err);
  EXPECT_EQ(kMixed, read_file(dir.path() / "data.txt"));
  EXPECT_EQ((std::vector<std::string>{"data.txt", "file.wq1", "stream.wq1"}), entries(dir.path()));
}

// A character device on standard input, the null device of either system, is a stream
// as a pipe is: the empty text. Only a disk is refused there, and Windows hands over none.
TEST(CommandLine, TheNullDeviceOnStandardInputIsTheEmptyText) {
  ScratchDir dir;
  write_file(dir.path() / "empty.txt", "");
  const RunResult file = run_keldy({"empty.txt", "file.wq1"}, dir.path());
  ASSERT_EQ(0, file.status) << file.err;
  RunOptions from_null;
#ifdef _WIN32
  from_null.stdin_from = "NUL";
#else
  from_null.stdin_from = "/dev/null";
#endif
  const RunResult r = run_keldy({"-", "null.wq1"}, dir.path(), from_null);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(file.err, r.err);
  EXPECT_EQ(read_file(dir.path() / "file.wq1"), read_file(dir.path() / "null.wq1"));
  EXPECT_EQ((std::vector<std::string>{"empty.txt", "file.wq1", "null.wq1"}), entries(dir.path()));
}

// Files whose names begin with a dash are given after `--` or as `./-name`.
TEST(Conversion, FilesNamedLikeTheOptionsConvert) {
  const struct {
    const char* text;
    const char* sheet;
    std::vector<std::string> args;
  } cases[] = {
      {"--help", "data.wq1", {"--", "--help", "data.wq1"}},
      {"--version", "data.wq1", {"./--version", "data.wq1"}},
      {"data.txt", "--help", {"data.txt", "./--help"}},
      {"-", "-q", {"--", "./-", "-q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.sheet);
    ScratchDir dir;
    write_file(dir.path() / c.text, kMixed);
    const RunResult r = run_keldy(c.args, dir.path());
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    expect_complete_stdout(r.out, 2, 5, 10);
    EXPECT_TRUE(same_worksheet(reference("mixed"), read_file(dir.path() / c.sheet)));
    std::vector<std::string> left{c.text, c.sheet};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, entries(dir.path()));
  }
}

// Both streams sent to one file keep the order in which the run wrote them, although
// standard output to a file is buffered.
TEST(Conversion, StreamsInOneFileKeepTheirOrder) {
  ScratchDir dir;
  write_file(dir.path() / "data.txt", "12\n3.5\nN/A\n");
  RunOptions to_one_file;
  to_one_file.both_to = dir.path() / "both";
  const RunResult r = run_keldy({"data.txt", "data.wq1"}, dir.path(), to_one_file);
  EXPECT_EQ(0, r.status) << r.err;
  const std::string both = read_file(dir.path() / "both");
  const std::string head = kAnalyzing + kDiskAccess + kParsing + kCleaningUp +
                           "\nKELDY has finished processing your text file.\n";
  EXPECT_EQ(head, both.substr(0, head.size()));
}

// Column files are named 0.TMP, 1.TMP, ...: files of the user's own by those names are
// neither read, appended to nor removed, whichever split runs.
TEST(Conversion, LeavesTheUsersTmpFilesAlone) {
  const struct {
    const char* name;
    std::string text;
    const char* reference;
  } cases[] = {
      {"in memory", kMixed, "mixed"},
      {"on disk", "12\n3.5\nN/A\n", "one_word_per_line"},
  };
  const std::string own0 = "my own notes\r\n42 is not a cell\n", own1 = "7 8 9\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "data.txt", c.text);
    write_file(dir.path() / "0.TMP", own0);
    write_file(dir.path() / "1.TMP", own1);
    const RunResult r = run_keldy({"data.txt", "data.wq1"}, dir.path());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(own0, read_file(dir.path() / "0.TMP"));
    EXPECT_EQ(own1, read_file(dir.path() / "1.TMP"));
    EXPECT_EQ((std::vector<std::string>{"0.TMP", "1.TMP", "data.txt", "data.wq1"}),
              entries(dir.path()));
    EXPECT_TRUE(same_worksheet(reference(c.reference), read_file(dir.path() / "data.wq1")));
  }
}

TEST(Conversion, ReplacesAnExistingWorksheet) {
  ScratchDir dir;
  write_file(dir.path() / "data.txt", kMixed);
  // Longer than the new worksheet, so that a file written over instead of replaced shows.
  write_file(dir.path() / "data.wq1", std::string(4096, '\x5A'));
  const RunResult r = run_keldy({"data.txt", "data.wq1"}, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"data.txt", "data.wq1"}), entries(dir.path()));
  EXPECT_TRUE(same_worksheet(reference("mixed"), read_file(dir.path() / "data.wq1")));
}

// ---- stops: exact lines, status 1, nothing left behind

TEST(Stop, MissingTextOrWorksheetDirectory) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {"missing text file",
       {"missing.txt", "data.wq1"},
       "",
       "Error opening input file:  function pre_flight (missing.txt: No such file or "
       "directory)\n"
       "Program Terminated.\n"},
      // Its directory is held from the pre-flight on: refused before any work.
      {"worksheet in a missing directory",
       {"data.txt", "no/such/data.wq1"},
       "",
       "Error opening output file:  function: build1 (no/such/data.wq1: No such file or "
       "directory)\n"
       "Program Terminated.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "data.txt", kMixed);
    const RunResult r = run_keldy(c.args, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(std::vector<std::string>{"data.txt"}, entries(dir.path()));
    EXPECT_EQ(kMixed, read_file(dir.path() / "data.txt"));
  }
}

// Skips the test unless a tmpfs can be mounted here.
#define SKIP_UNLESS_TMPFS(dir)                                                                   \
  do {                                                                                           \
    if (const std::string why = Tmpfs::why_not((dir).path()); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// The text lives elsewhere; the run's current directory, where its work directory and
// worksheet go, is the small file system, whose free space must be five times the text.
TEST(DiskSpace, StopsWhenFreeSpaceIsUnderFiveTimesTheText) {
  const struct {
    const char* name;
    const char* fs_size;
    std::size_t text_size;
  } cases[] = {
      {"a text of a third of the space", "64k", 65536 / 3},
      {"one byte more than a fifth", "20k", 20480 / 5 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    SKIP_UNLESS_TMPFS(dir);
    const Tmpfs small(dir.path() / "small", std::string("size=") + c.fs_size + ",mode=0755");
    std::string text;
    while (text.size() < c.text_size) text += "12 ab 3.5\n";
    text.resize(c.text_size);
    write_file(dir.path() / "data.txt", text);
    const std::uint64_t free = small.free_bytes();
    ASSERT_GT(5 * text.size(), free) << "the file system is larger than asked for";

    // A stream stops where the same bytes in a file would: at the first byte that
    // takes five times the count over the free space, six times that count named.
    const std::uint64_t refused_at = free / 5 + 1;
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(stream ? "on standard input" : "a file");
      RunOptions options;
      if (stream) options.stdin_bytes = text;
      const RunResult r =
          run_keldy({stream ? std::string("-") : (dir.path() / "data.txt").string(), "data.wq1"},
                    small.path(), options);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("Insufficient Disk Space on Drive " + small.path().string() + ".\n" + "You need " +
                    std::to_string(6 * (stream ? refused_at : text.size())) +
                    " bytes, and there are only " + std::to_string(free) + " bytes avail\n" +
                    "Please move/delete some files before running KELDY\n",
                r.err);
      EXPECT_EQ("", r.out);
      EXPECT_EQ(std::vector<std::string>{}, entries(small.path()));
      EXPECT_EQ(free, small.free_bytes());
    }
  }
}

// 16 lines of two labels of 127 characters, 4096 bytes: five times that is exactly the
// 20 KiB of the file system, and the run's files fit in it.
TEST(DiskSpace, TextOfAFifthOfTheFreeSpaceConverts) {
  ScratchDir dir;
  SKIP_UNLESS_TMPFS(dir);
  const Tmpfs small(dir.path() / "small", "size=20k,mode=0755");
  std::string text;
  for (char c = 'a'; c < 'a' + 16; ++c)
    text += std::string(127, c) + " " + std::string(127, static_cast<char>(c - 'a' + 'A')) + "\n";
  ASSERT_EQ(4096u, text.size());
  write_file(dir.path() / "data.txt", text);
  const std::uint64_t free = small.free_bytes();
  if (5 * text.size() != free)
    GTEST_SKIP() << "the file system has " << free
                 << " bytes free, not five times the text: the boundary cannot be set up";

  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "on standard input" : "a file");
    RunOptions options;
    if (stream) options.stdin_bytes = text;
    const RunResult r =
        run_keldy({stream ? std::string("-") : (dir.path() / "data.txt").string(), "data.wq1"},
                  small.path(), options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    expect_complete_stdout(r.out, 1, 15, 15);
    ASSERT_EQ(std::vector<std::string>{"data.wq1"}, entries(small.path()));
    EXPECT_TRUE(same_worksheet(reference("sixteen_lines"), read_file(small.path() / "data.wq1")));
    fs::remove(small.path() / "data.wq1");
  }
}

// A number word as long as a word may be (255 characters) is one cell of its whole
// value: not the value of its first 253 or 254 characters.
TEST(Conversion, ANumberWordOfTheLongestLengthKeepsItsWholeValue) {
  ScratchDir dir;
  const std::string sevens(255, '7');
  write_file(dir.path() / "t.txt", "1" + std::string(254, '0') + " x\n-" + sevens.substr(1) + "\n" +
                                       std::string(251, '0') + "1234\n");
  const RunResult r = run_keldy({"t.txt", "t.wq1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = read_file(dir.path() / "t.wq1");
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  ASSERT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << err.what;
  std::vector<std::pair<worksheet::CellKind, double>> got;
  for (const worksheet::Cell& c : sheet.cells)
    if (c.column == 0 && c.row < 3)
      got.emplace_back(c.kind, c.kind == worksheet::CellKind::Integer ? c.integer : c.number);
  const std::vector<std::pair<worksheet::CellKind, double>> want{
      {worksheet::CellKind::Number, 1e254},
      {worksheet::CellKind::Number, -std::stod(sevens.substr(1))},
      {worksheet::CellKind::Integer, 1234}};
  EXPECT_EQ(got, want);
}

// A number word longer than 255 characters is one cell of its whole value, however
// long, while it is within a double's range; one beyond it, and any other long word, is
// cut as always, into labels: 255 characters, the 256th dropped, the rest in the next
// column, the words after it moved on.
TEST(Conversion, ALongNumberWordIsOneCellUnlessBeyondADouble) {
  const auto number = [](const std::string& digits) {
    double v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
    return v;
  };
  const std::string ones(400, '1'), fraction = std::string(150, '2') + "." + std::string(150, '5');
  const std::string thirds = "0." + std::string(2000, '3');
  using worksheet::CellKind;
  struct Want {
    CellKind kind;
    double value;      // of a number or an integer
    std::string text;  // of a label
    bool operator==(const Want&) const = default;
  };
  const struct {
    const char* name;
    std::string line;
    std::vector<Want> cells;  // of its row, from column 0
  } cases[] = {
      {"255 digits",
       "1" + std::string(254, '0') + " w",
       {{CellKind::Number, 1e254, ""}, {CellKind::Label, 0, "w"}}},
      {"300 digits",
       "1" + std::string(299, '0') + " w",
       {{CellKind::Number, 1e299, ""}, {CellKind::Label, 0, "w"}}},
      {"301 characters with a full stop and a sign",
       "-" + fraction + " w",
       {{CellKind::Number, -number(fraction), ""}, {CellKind::Label, 0, "w"}}},
      {"2,002 characters of a fraction",
       thirds + " w",
       {{CellKind::Number, number(thirds), ""}, {CellKind::Label, 0, "w"}}},
      {"a full stop, 400 zeros and a 1: too small for a double",
       "." + std::string(400, '0') + "1 w",
       {{CellKind::Number, 0, ""}, {CellKind::Label, 0, "w"}}},
      {"a minus, a full stop, 400 zeros and a 1",
       "-." + std::string(400, '0') + "1 w",
       {{CellKind::Number, 0, ""}, {CellKind::Label, 0, "w"}}},
      {"3,000 zeros before a 5",
       std::string(3000, '0') + "5 w",
       {{CellKind::Integer, 5, ""}, {CellKind::Label, 0, "w"}}},
      {"400 digits, beyond a double",
       ones + " w",
       {{CellKind::Label, 0, ones.substr(0, 253)},
        {CellKind::Label, 0, ones.substr(256)},
        {CellKind::Label, 0, "w"}}},
      {"300 letters",
       std::string(300, 'x') + " w",
       {{CellKind::Label, 0, std::string(253, 'x')},
        {CellKind::Label, 0, std::string(44, 'x')},
        {CellKind::Label, 0, "w"}}},
      {"300 digits and a letter",
       std::string(300, '3') + "x w",
       {{CellKind::Label, 0, std::string(253, '3')},
        {CellKind::Label, 0, std::string(44, '3') + "x"},
        {CellKind::Label, 0, "w"}}},
  };
  ScratchDir dir;
  std::string text;
  for (const auto& c : cases) text += c.line + "\n";
  write_file(dir.path() / "t.txt", text);
  const RunResult r = run_keldy({"t.txt", "t.wq1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = read_file(dir.path() / "t.wq1");
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  ASSERT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << err.what;
  EXPECT_EQ(2, sheet.end_col);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::vector<Want> got;
    for (const worksheet::Cell& c : sheet.cells)
      if (c.row == i)
        got.push_back({c.kind,
                       c.kind == CellKind::Integer  ? c.integer
                       : c.kind == CellKind::Number ? c.number
                                                    : 0,
                       c.kind == CellKind::Label ? c.text : ""});
    EXPECT_EQ(cases[i].cells, got);
  }
}

// A worksheet of fewer than two cells has CALCMODE and CALCORDER after them, since
// LibreOffice Calc opens no worksheet of fewer than five records; one of two cells or
// more is as it always was.
TEST(Conversion, FewerThanTwoCellsAreFollowedByTwoRecordsMore) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    std::vector<std::string> records;  // each record's name, in file order
  } cases[] = {
      {"one word, no line feed", "x", {}, {"LABEL", "CALCMODE", "CALCORDER"}},
      {"an empty text: one empty label", "", {}, {"LABEL", "CALCMODE", "CALCORDER"}},
      {"one word and its line feed: two labels", "x\n", {}, {"LABEL", "LABEL"}},
      {"a label of 253 bytes alone: the longest record",
       std::string(253, 'x'),
       {},
       {"LABEL", "CALCMODE", "CALCORDER"}},
      {"a CSV of one number", "5\n", {"--csv"}, {"INTEGER", "CALCMODE", "CALCORDER"}},
      {"an empty CSV: no cell", "", {"--csv"}, {"CALCMODE", "CALCORDER"}},
      {"a CSV of two numbers", "5,6\n", {"--csv"}, {"INTEGER", "INTEGER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "t.txt", c.text);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"t.txt", "t.wq1"});
    const RunResult r = run_keldy(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(dir.path() / "t.wq1");
    worksheet::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    worksheet::RecordStream stream(source);
    worksheet::Record rec;
    worksheet::DecodeError err;
    std::vector<std::string> got;
    while (stream.next(rec, err) == worksheet::RecordStream::Next::Record) {
      got.emplace_back(worksheet::record_name(rec.opcode));
      if (rec.opcode == worksheet::kEndOpcode) break;  // its four zero bytes follow
    }
    std::vector<std::string> want{"BOF", "DIMENSIONS"};
    want.insert(want.end(), c.records.begin(), c.records.end());
    want.emplace_back("END");
    EXPECT_EQ(want, got) << listing(bytes);
    worksheet::Sheet sheet;
    EXPECT_TRUE(worksheet::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
        << err.what;
  }
}

}  // namespace
}  // namespace keldy::testing
