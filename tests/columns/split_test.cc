#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "columns/analysis.h"
#include "columns/column_files.h"
#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "support/texts.h"

namespace keldy::columns {
namespace {

using Columns = std::map<int, std::string>;

// The column files one split leaves for `text`, and what it wrote on standard error.
Columns split_into_columns(const std::string& text, SplitMode mode, std::string* err = nullptr,
                           std::size_t read_size = 7, std::size_t files_allowed = 1024,
                           std::int16_t* numrows = nullptr, const Layout& layout = {}) {
  testing::FakeSystem sys;
  sys.read_size = read_size;
  sys.files_allowed = files_allowed;
  sys.files["in.txt"] = text;
  RunState run;
  Scratch scratch(sys);
  auto in = sys.open("in.txt", platform::Mode::Read);
  split("in.txt", *in, run, scratch, sys, mode, layout);
  (void)sys.close(*in);  // read only
  if (numrows != nullptr) *numrows = run.end_row;
  if (err) *err = sys.streams.err();
  Columns cols = sys.column_files();
  scratch.remove_work_directory();
  return cols;
}

const std::string kX255(255, 'x');
const std::string kPiece = {' ', kTagPiece};  // the tag of a cut word's piece

// Each word's column is its place on its line and its row the line's; a line without
// a word in some column holds that row with a placeholder (" "); the pieces of a cut
// run are tagged as pieces.
TEST(Split, PlacesEveryWordAtItsLineAndPosition) {
  const struct {
    const char* name;
    std::string text;
    Columns want;
  } cases[] = {
      {"two lines", "a b\nc d\n", {{0, "a\nc\n\n"}, {1, "b\nd\n"}}},
      {"blank line", "a b\n\nc d\n", {{0, "a\n\nc\n\n"}, {1, "b\n \nd\n"}}},
      {"trailing space", "a b \nc d\n", {{0, "a\nc\n\n"}, {1, "b\nd\n"}, {2, "\n \n"}}},
      {"leading space", " a b\nc d\n", {{0, "a\nc\n\n"}, {1, "b\nd\n"}, {2, " \n \n"}}},
      {"short line", "a b c\nd\ne f g\n", {{0, "a\nd\ne\n\n"}, {1, "b\n \nf\n"}, {2, "c\n \ng\n"}}},
      {"no final line feed", "a b\nc d", {{0, "a\nc\n"}, {1, "b\nd\n"}}},
      {"longer last line without line feed",
       "a b\nc d e f",
       {{0, "a\nc\n"}, {1, "b\nd\n"}, {2, " \ne\n"}, {3, " \nf\n"}}},
      {"spaces at the very end", "a b\nc  ", {{0, "a\nc\n"}, {1, "b\n\n"}}},
      {"empty text", "", {{0, "\n"}}},
      {"one word per line", "x\ny\n", {{0, "x\ny\n\n"}}},
      {"right-aligned table",
       "  1   2   3\n  10  20  30\n",
       {{0, "1\n10\n\n"}, {1, "2\n20\n"}, {2, "3\n30\n"}, {3, " \n \n"}}},
      {"a run of 300 is cut after 255, its 256th dropped, into pieces",
       std::string(300, 'x') + " y\n",
       {{0, kPiece + kX255 + "\n\n"}, {1, kPiece + std::string(44, 'x') + "\n"}, {2, "y\n"}}},
      {"words after a cut run keep their own columns",
       "a b c\n" + std::string(600, 'x') + " y z\n",
       {{0, "a\n" + kPiece + kX255 + "\n\n"},
        {1, "b\n" + kPiece + kX255 + "\n"},
        {2, "c\n" + kPiece + std::string(88, 'x') + "\n"},
        {3, " \ny\n"},
        {4, " \nz\n"}}},
      {"a long number is one word, its short form",
       "\t-000" + std::string(297, '7') + ".50 y\n",
       {{0, "-" + std::string(297, '7') + ".50\n\n"}, {1, "y\n"}}},
      {"a number beyond a double's range is cut into pieces",
       std::string(400, '9') + " y\n",
       {{0, kPiece + std::string(255, '9') + "\n\n"},
        {1, kPiece + std::string(144, '9') + "\n"},
        {2, "y\n"}}},
      {"a byte-order mark is skipped",
       "\xEF\xBB\xBF"
       "12 b\n",
       {{0, "12\n\n"}, {1, "b\n"}}},
      {"a run of 256 before a line feed leaves an empty word",
       "b c\n" + kX255 + "x\n",
       {{0, "b\n" + kPiece + kX255 + "\n\n"}, {1, "c\n\n"}}},
      {"a word of 255 stays whole", "b " + kX255 + "\n", {{0, "b\n\n"}, {1, kX255 + "\n"}}},
      {"CRLF line ends", "a b\r\nc d\r\n", {{0, "a\nc\n\n"}, {1, "b\nd\n"}}},
      {"NUL bytes are dropped", std::string("a\0b c\n", 6), {{0, "ab\n\n"}, {1, "c\n"}}},
      {"Ctrl-Z ends the text",
       "a b\n\x1a"
       "c d e\n",
       {{0, "a\n\n"}, {1, "b\n"}}},
      {"tabs and high bytes are word characters", "a\tb \xff\n", {{0, "a\tb\n\n"}, {1, "\xff\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of a few bytes and whole blocks take different paths through the scan.
    for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16}) {
      EXPECT_EQ(c.want, split_into_columns(c.text, SplitMode::InMemory, nullptr, read_size));
      EXPECT_EQ(c.want, split_into_columns(c.text, SplitMode::DiskAccess, nullptr, read_size));
    }
  }
}

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Where labels go to a code page, a run is cut after 255 of its characters, each one
// byte there: never inside one, its 256th dropped whole. The pieces' columns and a long
// number's are as with bytes.
TEST(Split, InACodePageCutsAfter255Characters) {
  const std::string e = "\xC3\xA9", shade = "\xE2\x96\x91";  // e acute, light shade
  const std::string head = "b c d\n";
  const struct {
    const char* name;
    std::string text;              // after `head`
    std::string col0, col1, col2;  // the lines after those of `head`
  } cases[] = {
      {"128 e acute, 256 bytes, are one word", times(128, e) + " y\n", times(128, e) + "\n\n",
       "y\n", " \n"},
      {"255 characters are one word", times(255, shade) + "\n", times(255, shade) + "\n\n", " \n",
       " \n"},
      {"the 256th is dropped whole; the line feed after it is an empty word", times(256, e) + "\n",
       kPiece + times(255, e) + "\n\n", "\n", " \n"},
      {"pieces of 255 characters", times(300, shade) + " y\n", kPiece + times(255, shade) + "\n\n",
       kPiece + times(44, shade) + "\n", "y\n"},
      {"after 255 ASCII bytes the 256th is an e acute", std::string(255, 'y') + e + "zz\n",
       kPiece + std::string(255, 'y') + "\n\n", kPiece + "zz\n", " \n"},
      {"a byte that begins no character is one", std::string(254, 'y') + "\xC3xxx\n",
       kPiece + std::string(254, 'y') + "\xC3\n\n", kPiece + "xx\n", " \n"},
      {"a carriage return inside the 255th", std::string(254, 'y') + "\xC3\r\xA9" + e + "zz\n",
       kPiece + std::string(254, 'y') + e + "\n\n", kPiece + "zz\n", " \n"},
      // Numbers are ASCII: a long number is one word, one beyond a double's range cut.
      {"a long number", "\t-000" + std::string(297, '7') + ".50 y\n",
       "-" + std::string(297, '7') + ".50\n\n", "y\n", " \n"},
      {"a number beyond a double's range", std::string(400, '9') + " y\n",
       kPiece + std::string(255, '9') + "\n\n", kPiece + std::string(144, '9') + "\n", "y\n"},
      {"a long number after a run of 400 bytes and 200 characters",
       times(200, e) + " " + std::string(300, '9') + "\n", times(200, e) + "\n\n",
       std::string(300, '9') + "\n", " \n"},
  };
  Layout layout;
  layout.cut = CutUnit::Characters;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Columns want{{0, "b\n" + c.col0}, {1, "c\n" + c.col1}, {2, "d\n" + c.col2}};
    for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16}) {
      for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess})
        EXPECT_EQ(want, split_into_columns(head + c.text, mode, nullptr, read_size, 1024, nullptr,
                                           layout));
    }
  }
}

// A run whose pieces go on past the last column a worksheet holds puts the pieces that
// reach one, of 255 characters each as in a shorter run, however long the run is and
// however many bytes its characters take; the column after the last holds nothing.
TEST(Split, ARunPastTheLastColumnPutsThePiecesThatReachOne) {
  std::string head;
  for (int i = 0; i < 250; ++i) head += "w ";
  const struct {
    const char* name;
    std::string unit;  // the run is made of it
    CutUnit cut;
  } cases[] = {
      {"bytes", "x", CutUnit::Bytes},
      {"characters of four bytes", "\xF0\x9F\x98\x80", CutUnit::Characters},
      {"characters of one byte", "y", CutUnit::Characters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout;
    layout.cut = c.cut;
    const std::string text = head + times(10000, c.unit) + " z\n";
    for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16}) {
      for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
        const Columns got =
            split_into_columns(text, mode, nullptr, read_size, 1024, nullptr, layout);
        ASSERT_EQ(256u, got.size());
        EXPECT_EQ("w\n\n", got.at(0));
        EXPECT_EQ("w\n", got.at(249));
        for (int col = 250; col <= 255; ++col)
          EXPECT_EQ(kPiece + times(255, c.unit) + "\n", got.at(col)) << "column " << col;
      }
    }
  }
}

// A text of megabytes, its words of 1 to 255 characters between runs of spaces of every
// length up to one of 300,000, leading and trailing ones among them: each word in the
// column of its place on its line, however the text is read; the columns as the words
// of each line, split at its runs of spaces, make them.
TEST(Split, AllWordsOfALargeTextInTheirPlaces) {
  std::uint64_t seed = 99;
  const auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (seed >> 33) % n;
  };
  std::vector<std::vector<std::string>> lines;
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) {
    std::vector<std::string> words;
    std::string line(next(4) == 0 ? next(3) : 0, ' ');  // leading spaces are passed over
    const std::size_t n = 1 + next(40);
    for (std::size_t j = 0; j < n; ++j) {
      std::string word(1 + (next(8) == 0 ? next(255) : next(12)), 'a');
      for (char& ch : word) ch = "ab1.-9x\xC3"[next(8)];
      line += word;
      words.push_back(word);
      if (j + 1 < n) line += std::string(1 + (next(6) == 0 ? next(20) : 0), ' ');
    }
    if (lines.size() == 77) line += std::string(300000, ' ') + "after";
    if (lines.size() == 77) words.push_back("after");
    if (next(5) == 0) {  // spaces at the end make an empty word
      line += std::string(1 + next(3), ' ');
      words.emplace_back();
    }
    text += line + "\n";
    lines.push_back(words);
  }
  // The columns go as far as the most words on a line, or the most runs of spaces, a
  // leading one included, as the worksheet's dimensions count them.
  std::size_t widest = 0;
  for (const auto& words : lines) widest = std::max(widest, words.size());
  for (std::size_t at = 0, runs = 0; at < text.size(); ++at) {
    if (text[at] == ' ' && (at == 0 || text[at - 1] != ' ')) ++runs;
    if (text[at] == '\n') widest = std::max(widest, runs + 1), runs = 0;
  }
  Columns want;
  for (const auto& words : lines)
    for (std::size_t j = 0; j < widest; ++j)
      want[static_cast<int>(j)] += j < words.size() ? words[j] + "\n" : " \n";
  want[0] += "\n";  // the empty word after the last line feed
  ASSERT_LT(lines.size(), std::size_t{8192});
  for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16})
    for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess})
      EXPECT_TRUE(want == split_into_columns(text, mode, nullptr, read_size))
          << "reads of " << read_size;
}

// Runs longer than the scan holds at once: a number is one word, its short form; any
// other run is cut as a shorter one is, in bytes or in characters.
TEST(Split, RunsOfHundredsOfKilobytes) {
  const std::string e = "\xC3\xA9";
  const struct {
    const char* name;
    std::string run;
    CutUnit cut;
    std::string col1, col2;  // of row 0
  } cases[] = {
      {"a number", std::string(300000, '0') + "1.5", CutUnit::Bytes, "1.5\n", "b\n"},
      {"minus zero", "-" + std::string(300000, '0'), CutUnit::Bytes, "-0\n", "b\n"},
      {"no number", std::string(300000, 'x'), CutUnit::Bytes, kPiece + kX255 + "\n",
       kPiece + kX255 + "\n"},
      {"characters", times(150000, e), CutUnit::Characters, kPiece + times(255, e) + "\n",
       kPiece + times(255, e) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout;
    layout.cut = c.cut;
    for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16}) {
      const Columns got = split_into_columns("a " + c.run + " b\nc\n", SplitMode::DiskAccess,
                                             nullptr, read_size, 1024, nullptr, layout);
      EXPECT_EQ("a\nc\n\n", got.at(0));
      EXPECT_EQ(c.col1 + " \n", got.at(1));
      EXPECT_EQ(c.col2 + " \n", got.at(2));
      // Where the run ends its line, the next line is the next row.
      const Columns ends = split_into_columns("a " + c.run + "\nc\n", SplitMode::DiskAccess,
                                              nullptr, read_size, 1024, nullptr, layout);
      EXPECT_EQ("a\nc\n\n", ends.at(0));
      EXPECT_TRUE(ends.at(1).starts_with(c.col1 + " \n")) << ends.at(1).substr(0, 300);
    }
  }
}

TEST(Split, ChoosesDiskAccessWhenTheBuffersCannotBeHad) {
  using testing::texts::kDiskAccess;
  const struct {
    const char* name;
    std::string text;
    bool disk;
  } cases[] = {
      {"small table", "a b\nc d\n", false},
      {"one word per line", "x\ny\n", true},
      {"no line feed", "a b c", true},
      {"empty", "", true},
      // A stretch of spaces and words, across a line end: (cell + 1) x rows x columns.
      {"a buffer of 65,535 bytes", "a" + std::string(65531, ' ') + "b\nc d", false},
      {"a buffer of 65,536 bytes", "a" + std::string(65532, ' ') + "b\nc d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    const Columns got = split_into_columns(c.text, SplitMode::Choose, &err);
    EXPECT_EQ(c.disk ? kDiskAccess : "", err);
    // The split not chosen writes the same files.
    EXPECT_EQ(got,
              split_into_columns(c.text, c.disk ? SplitMode::InMemory : SplitMode::DiskAccess));
  }
}

// With fewer descriptors than column files, each file is opened per full buffer.
TEST(Split, DiskAccessWithFewDescriptorsWritesTheSameFiles) {
  std::string text;
  for (int row = 0; row < 3000; ++row)
    text += "w" + std::to_string(row) + " x" + std::to_string(row * 7) + (row % 5 ? " y\n" : "\n");
  const Columns few = split_into_columns(text, SplitMode::DiskAccess, nullptr, 1 << 16, 4);
  EXPECT_EQ(split_into_columns(text, SplitMode::InMemory), few);
  ASSERT_EQ(3u, few.size());
  EXPECT_GT(few.at(0).size(), std::size_t{4} << 10);  // more than one buffer's worth
}

TEST(Split, StoresNoRowAboveTheWorksheetsLast) {
  std::string text;
  for (int i = 0; i < 9000; ++i) text += "r" + std::to_string(i) + (i == 0 ? " s\n" : "\n");
  for (SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
    std::int16_t numrows = 0;
    const Columns got = split_into_columns(text, mode, nullptr, 7, 1024, &numrows);
    ASSERT_EQ(2u, got.size());
    std::size_t lines = 0;
    for (char ch : got.at(0)) lines += ch == '\n';
    EXPECT_EQ(8192u, lines);  // rows 0 to 8191
    EXPECT_TRUE(got.at(0).ends_with("r8191\n"));
    EXPECT_EQ(kMaxRow, numrows);
  }
}

// Columns that outgrow the memory allowed are written through; the files come out the
// same as those of the disk-access split.
TEST(Split, InMemoryColumnsWrittenThroughComeOutTheSame) {
  std::string text;
  for (int row = 0; row < 8000; ++row) {
    for (int col = 0; col < 120; ++col) text += "word" + std::to_string(row * 131 + col) + " ";
    text += row % 7 == 0 ? "\n\n" : "\n";
  }
  ASSERT_GT(text.size(), std::size_t{9} << 20);
  const Columns memory = split_into_columns(text, SplitMode::InMemory);
  EXPECT_EQ(memory, split_into_columns(text, SplitMode::DiskAccess));
  EXPECT_EQ(121u, memory.size());
}

}  // namespace
}  // namespace keldy::columns
