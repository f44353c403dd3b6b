#include "columns/analysis.h"

#include <gtest/gtest.h>

#include <string>

#include "run/state.h"
#include "support/fake_system.h"
#include "support/texts.h"

namespace keldy::columns {
namespace {

Counts count(const std::string& text, std::size_t read_size = 7, CutUnit cut = CutUnit::Bytes) {
  testing::FakeSystem sys;
  sys.read_size = read_size;
  sys.files["in.txt"] = text;
  auto f = sys.open("in.txt", platform::Mode::Read);
  columns::TextReader in(sys, *f);
  return analyse(in, cut);
}

const std::string kX600(600, 'x');

TEST(Analysis, CountsRowsBoundariesStretchesAndWordColumns) {
  const struct {
    const char* name;
    std::string text;
    std::int64_t rows, mcol, cell, last_word_col;
  } cases[] = {
      {"empty", "", 0, 0, 0, 0},
      {"three words", "a b c\n", 1, 2, 2, 2},
      {"a run of spaces is one boundary", "a   b\n", 1, 1, 2, 1},
      {"a leading space is a boundary", " a b\n", 1, 2, 2, 1},
      {"a trailing space is a boundary", "a b \n", 1, 2, 2, 1},
      {"stretches run across line ends", "ab cd\nef gh\n", 2, 1, 6, 1},
      {"blank line adds a row only", "a b\n\nc d\n", 3, 1, 5, 1},
      {"a last line without line feed is as wide as it is", "a b\nc d e f", 1, 3, 4, 3},
      {"one word per line", "x\ny\n", 2, 0, 0, 0},
      {"carriage returns count for nothing", "a b\r\nc d\r\n", 2, 1, 4, 1},
      {"Ctrl-Z ends the text",
       "a b\n\x1a"
       "c d e f\n",
       1, 1, 2, 1},
      {"NUL bytes count for nothing", std::string("a\0\0 b\n", 6), 1, 1, 2, 1},
      {"bytes 128 to 255 are characters", "\xff\xff b\n", 1, 1, 3, 1},
      {"tabs are characters", "a\tb c\n", 1, 1, 4, 1},
      // The cut of a long run puts its rest, and every later word, further right.
      {"a run of 256 is one word", std::string(256, 'x') + "\n", 1, 0, 0, 0},
      {"a run of 257 is two", std::string(257, 'x') + "\n", 1, 0, 0, 1},
      {"words after a cut run move on", std::string(300, 'x') + " y\n", 1, 1, 301, 2},
      {"a cut run on a later line", "a b c\n" + kX600 + " y z\n", 2, 2, 603, 4},
      {"a cut run on a last line without line feed", "a\n" + kX600 + " y", 1, 1, 603, 3},
      {"a cut run in the middle of a line", "a " + kX600 + " b\n", 1, 2, 601, 4},
      // A byte-order mark at the very start is no text; anywhere else it is.
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "a b\n",
       1, 1, 2, 1},
      {"UTF-16 little-endian mark",
       std::string("\xFF\xFE"
                   "a\0 \0b\0\n\0",
                   10),
       1, 1, 2, 1},
      {"UTF-16 big-endian mark", std::string("\xFE\xFF\0a\0 \0b\0\n", 10), 1, 1, 2, 1},
      {"a mark after the start is text", "x\xEF\xBB\xBF y\n", 1, 1, 5, 1},
      {"a mark alone", "\xEF\xBB\xBF", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads of a few bytes take the scan a character at a time, whole blocks eight at a time.
    for (std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
      SCOPED_TRACE(read_size);
      const Counts got = count(c.text, read_size);
      EXPECT_EQ(c.rows, got.line_feeds);
      EXPECT_EQ(c.mcol, got.most_boundaries);
      EXPECT_EQ(c.cell, got.cell);
      EXPECT_EQ(c.last_word_col, got.last_word_col);
    }
  }
}

// Where labels go to a code page the cut counts characters, so the words after a long
// run are where the word scan puts them: a run of more than 255 bytes is cut only when
// it has more than 255 characters.
TEST(Analysis, InACodePageCutsCountCharacters) {
  std::string e128, e129, e300;  // e acute, two bytes each
  for (int i = 0; i < 300; ++i) (i < 128 ? e128 : i < 129 ? e129 : e300) += "\xC3\xA9";
  e129 = e128 + e129;
  e300 = e129 + e300;
  const struct {
    const char* name;
    std::string text;
    std::int64_t in_bytes, in_characters;  // last_word_col
  } cases[] = {
      {"128 e acute, 256 bytes", e128 + " y\n", 1, 1},
      {"129 e acute", e129 + " y\n", 2, 1},
      {"300 e acute", e300 + " y\n", 3, 2},
      {"with a carriage return inside one", e129 + "\xC3\r\xA9 y\n", 2, 1},
      {"255 ASCII bytes and an e acute, dropped", std::string(255, 'x') + "\xC3\xA9 y\n", 2, 1},
      {"255 ASCII bytes, an e acute and one more", std::string(255, 'x') + "\xC3\xA9z y\n", 2, 2},
      {"a long number, then 129 e acute", std::string(300, '9') + " " + e129 + " y\n", 3, 2},
      {"on a last line without a line feed", "a\n" + e300 + " y", 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
      SCOPED_TRACE(read_size);
      EXPECT_EQ(c.in_bytes, count(c.text, read_size).last_word_col);
      EXPECT_EQ(c.in_characters, count(c.text, read_size, CutUnit::Characters).last_word_col);
    }
  }
}

TEST(Analysis, CountsPastSixteenBits) {
  std::string wide = "a";
  for (int i = 0; i < 40000; ++i) wide += " b";
  EXPECT_EQ(40000, count(std::string(40000, '\n')).line_feeds);
  EXPECT_EQ(40000, count(wide + "\n").most_boundaries);
  EXPECT_EQ(70001, count("a " + std::string(70000, 'y') + " b\n").cell);
}

TEST(Analysis, ClampsToTheWorksheetWithAWarningEach) {
  using testing::texts::kColumnsWarning, testing::texts::kRowsWarning;
  const struct {
    Counts counts;
    std::int16_t rows, cols;
    std::string warnings;
  } cases[] = {
      {{8191, 255, 3}, 8191, 255, ""},
      {{8192, 255, 3}, 8191, 255, kRowsWarning},
      {{8191, 256, 3}, 8191, 255, kColumnsWarning},  // 257 words: column 256 does not exist
      {{100000, 70000, 3}, 8191, 255, kRowsWarning + kColumnsWarning},
      {{0, 0, 0}, 0, 0, ""},
      // The words a cut run pushes on widen the worksheet, and can overfill it.
      {{2, 2, 607, 4}, 2, 4, ""},
      {{1, 0, 3, 255}, 1, 255, ""},
      {{1, 0, 3, 256}, 1, 255, kColumnsWarning},
      {{1, 9, 3, 2}, 1, 9, ""},  // a right-aligned table keeps its boundaries
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts.line_feeds);
    testing::FakeSystem sys;
    RunState run;
    set_dimensions(c.counts, run, sys);
    EXPECT_EQ(c.warnings, sys.streams.err());
    EXPECT_EQ(c.rows, run.end_row);
    EXPECT_EQ(c.cols, run.end_col);
  }
}

TEST(Analysis, AWorksheetHoldsLinesOf256WordsButNot257) {
  for (const int words : {256, 257}) {
    SCOPED_TRACE(words);
    std::string line = "w0";
    for (int j = 1; j < words; ++j) line += " w" + std::to_string(j);
    testing::FakeSystem sys;
    RunState run;
    set_dimensions(count(line + "\n" + line + "\n", 1 << 16), run, sys);
    EXPECT_EQ(words == 257 ? testing::texts::kColumnsWarning : "", sys.streams.err());
    EXPECT_EQ(255, run.end_col);
    EXPECT_EQ(2, run.end_row);
  }
}

TEST(Analysis, BufferSizeFromTheUnclampedCounts) {
  const struct {
    Counts counts;
    std::int64_t size;
  } cases[] = {
      {{2, 1, 4}, 10},                                 // a b / c d
      {{3, 2, 6}, 42},                                 // a short line among two of three words
      {{2, 0, 0}, 0},                                  // one word per line
      {{0, 5, 9}, 0},                                  // no line feed at all
      {{1, 1, 65534}, 65535},                          // the largest that stays in memory
      {{1, 1, 65535}, 65536},                          // one more: disk access
      {{1LL << 40, 1LL << 40, 1LL << 40}, 1LL << 40},  // saturates, never wraps
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, column_buffer_size(c.counts)) << c.counts.cell;
}

}  // namespace
}  // namespace keldy::columns
