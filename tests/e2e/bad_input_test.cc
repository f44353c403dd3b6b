// Bad input through the built keldy: binary bytes, a huge line, more rows and more
// columns than a worksheet holds, overlong words. Every run ends well and leaves one
// worksheet that decodes strictly, with no cell outside its own dimensions, and nothing
// else.
#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"
#include "support/texts.h"
#include "worksheet/decode.h"

namespace keldy::testing {
namespace {
using texts::kDiskAccess;

using worksheet::Cell;
using worksheet::CellKind;

struct Converted {
  std::string err;
  worksheet::Sheet sheet;
};

// Converts `text` in a directory of its own. The run must end with status 0 and leave
// the text and a worksheet that decodes strictly, every cell inside its dimensions and
// the dimensions inside a worksheet's columns 0 to 255 and rows 0 to 8191.
Converted convert(const std::string& text, std::vector<std::string> options = {}) {
  ScratchDir dir;
  write_file(dir.path() / "in.txt", text);
  options.insert(options.end(), {"in.txt", "out.wq1"});
  const RunResult r = run_keldy(options, dir.path());
  Converted c{r.err, {}};
  EXPECT_EQ(r.term_signal, 0) << "killed by signal " << r.term_signal;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
  if (r.status != 0) return c;
  const std::string bytes = read_file(dir.path() / "out.wq1");
  worksheet::DecodeError err;
  EXPECT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), c.sheet, err))
      << err.what << " at offset " << err.offset;
  const auto& s = c.sheet;
  EXPECT_TRUE(s.beg_col == 0 && s.beg_row == 0 && s.end_col <= 255 && s.end_row <= 8191)
      << s.end_col << " columns, " << s.end_row << " rows";
  for (const Cell& cell : s.cells) {
    EXPECT_LE(cell.column, s.end_col);
    EXPECT_LE(cell.row, s.end_row);
  }
  return c;
}

// A label as (column, row, text), for comparing whole sheets.
using Label = std::tuple<int, int, std::string>;

std::vector<Label> labels(const worksheet::Sheet& sheet) {
  std::vector<Label> out;
  for (const Cell& c : sheet.cells) {
    EXPECT_EQ(c.kind, CellKind::Label) << "at " << c.column << "," << c.row;
    out.emplace_back(c.column, c.row, c.text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const Cell* cell_at(const worksheet::Sheet& sheet, int column, int row) {
  for (const Cell& c : sheet.cells)
    if (c.column == column && c.row == row) return &c;
  return nullptr;
}

TEST(BadInput, NulBytesAreDroppedLikeCarriageReturns) {
  const Converted c = convert(std::string("a\0b c\r\n", 7));
  EXPECT_EQ(labels(c.sheet), (std::vector<Label>{{0, 0, "ab"}, {0, 1, ""}, {1, 0, "c"}}));
}

// The words of `text` as the worksheet places them: word j of line i at (j, i).
// Carriage returns and NUL bytes are dropped; leading spaces are passed over; spaces at
// the end of a line leave an empty word, and so does a blank line. Words here are short.
std::vector<std::vector<std::string>> words_of(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string word;
  bool in_lead = true, after_space = false;
  for (char ch : text) {
    if (ch == '\r' || ch == '\0') continue;
    if (ch == '\n') {
      lines.back().push_back(word);
      lines.emplace_back();
      word.clear();
      in_lead = true;
      after_space = false;
    } else if (ch == ' ') {
      if (!in_lead && !after_space) {
        lines.back().push_back(word);
        word.clear();
      }
      after_space = true;
    } else {
      word += ch;
      in_lead = after_space = false;
    }
  }
  lines.back().push_back(word);
  return lines;
}

TEST(BadInput, RandomBytesKeepEveryWordInItsPlace) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, 255), kind(0, 199);
    std::string text;
    while (text.size() < (64u << 10)) {
      const int k = kind(gen);
      char ch = k < 25   ? ' '
                : k < 26 ? '\n'
                : k < 30 ? '\0'
                : k < 32 ? '\r'
                         : static_cast<char>(pick(gen));
      if (ch == 26) ch = 'z';  // Ctrl-Z would end the text here
      text += ch;
    }
    const Converted c = convert(text);
    const auto lines = words_of(text);
    std::size_t words = 0;
    for (const auto& line : lines) words += line.size();
    ASSERT_LT(lines.size(), 8192u);
    EXPECT_EQ(c.sheet.cells.size(), words) << "one cell per word";
    for (const Cell& cell : c.sheet.cells) {
      ASSERT_LT(cell.row, lines.size());
      ASSERT_LT(cell.column, lines[cell.row].size())
          << "a cell at " << cell.column << "," << cell.row << " has no word";
      if (cell.kind == CellKind::Label) {
        EXPECT_EQ(cell.text, lines[cell.row][cell.column]);
      }
    }
  }
}

TEST(BadInput, OneMegabyteLineWithoutSpaces) {
  std::string line;
  for (int i = 0; i < (1 << 20); ++i) line += static_cast<char>('a' + i % 26);
  const Converted c = convert(line + "\n");
  // No boundary, but the word scan cuts the run into 4096 words: after each 255
  // characters the 256th is dropped and the rest goes on in the next column. Columns 0 to
  // 255 hold the first 256 of them, each a label of its first 253 characters; the rest
  // lie past the worksheet's last column, which the warning says. Then the empty last word.
  EXPECT_EQ(c.err,
            "*** WARNING ***\n"
            "You have more columns than will fit in a spreadsheet\n"
            "Data will be lost\n" +
                kDiskAccess);
  EXPECT_EQ(c.sheet.end_col, 255);
  EXPECT_EQ(c.sheet.end_row, 1);
  std::vector<Label> want{{0, 1, ""}};
  for (int k = 0; k < 256; ++k)
    want.emplace_back(k, 0, line.substr(static_cast<std::size_t>(k) * 256, 253));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(labels(c.sheet), want);
}

TEST(BadInput, MoreRowsThanAWorksheetHolds) {
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += "r" + std::to_string(i) + " " + std::to_string(i % 30000) + "\n";
  const Converted c = convert(text);
  EXPECT_EQ(c.err,
            "*** WARNING ***\n"
            "You have more rows than will fit in a spreadsheet\n"
            "Data will be lost\n" +
                kDiskAccess);
  EXPECT_EQ(c.sheet.end_row, 8191);
  EXPECT_EQ(c.sheet.cells.size(), 2u * 8192) << "rows 0 to 8191, two cells each, no more";
  const Cell* last_label = cell_at(c.sheet, 0, 8191);
  const Cell* last_integer = cell_at(c.sheet, 1, 8191);
  ASSERT_TRUE(last_label && last_integer);
  EXPECT_EQ(last_label->text, "r8191");
  EXPECT_EQ(last_integer->kind, CellKind::Integer);
  EXPECT_EQ(last_integer->integer, 8191);
}

TEST(BadInput, MoreColumnsThanAWorksheetHolds) {
  std::string line;
  for (int j = 0; j < 300; ++j) line += (j ? " c" : "c") + std::to_string(j);
  std::string text;
  for (int i = 0; i < 20; ++i) text += line + "\n";
  const Converted c = convert(text);
  EXPECT_EQ(c.err,
            "*** WARNING ***\n"
            "You have more columns than will fit in a spreadsheet\n"
            "Data will be lost\n");
  EXPECT_EQ(c.sheet.end_col, 255);
  // Columns 0 to 255 of every line, and the empty word after the last line feed.
  EXPECT_EQ(c.sheet.cells.size(), 20u * 256 + 1);
  for (int row = 0; row < 20; ++row) {
    const Cell* last = cell_at(c.sheet, 255, row);
    ASSERT_TRUE(last) << "row " << row;
    EXPECT_EQ(last->text, "c255");
  }
}

TEST(BadInput, LongWordsAreCutIntoLaterColumns) {
  // Under a first line of six columns, one word per line. A run is cut after 255
  // characters, its 256th dropped and the rest taken as the next word, in the next
  // column; a column line longer than 253 characters makes one label of its first 253.
  const struct {
    int length;
    const char* tail;                         ///< after the word on its line
    std::vector<std::pair<int, int>> pieces;  ///< (offset, length) of each label's text in the word
  } cases[] = {
      {253, "", {{0, 253}}},
      {254, "", {{0, 253}}},
      {255, "", {{0, 253}}},
      {256, "", {{0, 253}, {256, 0}}},  // the line feed after the dropped one: an empty word
      {256, " z", {{0, 253}}},          // a space instead: no empty word, z comes next
      {257, "", {{0, 253}, {256, 1}}},
      {300, "", {{0, 253}, {256, 44}}},
      {511, "", {{0, 253}, {256, 253}}},
      {512, "", {{0, 253}, {256, 253}, {512, 0}}},
      {600, " z", {{0, 253}, {256, 253}, {512, 88}}},
  };
  std::string text = "a b c d e f\n";
  std::vector<Label> expected{{0, 0, "a"}, {1, 0, "b"}, {2, 0, "c"},
                              {3, 0, "d"}, {4, 0, "e"}, {5, 0, "f"}};
  int row = 1;
  for (const auto& c : cases) {
    std::string word;
    for (int p = 0; p < c.length; ++p) word += static_cast<char>('a' + (p + 7 * row) % 26);
    text += word + c.tail + "\n";
    int col = 0;
    for (const auto& [offset, length] : c.pieces)
      expected.emplace_back(
          col++, row,
          word.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    if (*c.tail) expected.emplace_back(col, row, "z");
    ++row;
  }
  expected.emplace_back(0, row, "");  // after the final line feed
  std::sort(expected.begin(), expected.end());

  const Converted c = convert(text);
  EXPECT_EQ(c.sheet.end_col, 5);
  EXPECT_EQ(c.sheet.end_row, row);
  EXPECT_EQ(labels(c.sheet), expected);
}

TEST(BadInput, LongWordsInACodePageAreCutByItsCharacters) {
  // With -c 437 a character is one byte of the label, so a run is cut after 255
  // characters, never inside one, and its 256th character is dropped whole. Each word
  // is a cycle of characters, each with its bytes in the text and its byte in 437.
  struct Character {
    std::string utf8;
    char cp437;
  };
  const Character e_acute{"\xC3\xA9", '\x82'}, shade{"\xE2\x96\x91", '\xB0'}, x{"x", 'x'},
      face{"\xF0\x9F\x98\x80", '?'};
  const struct {
    const char* name;
    std::vector<Character> cycle;
    int length;
    std::string tail;                         ///< after the word on its line
    std::vector<std::pair<int, int>> pieces;  ///< (offset, length) in characters of each label
  } cases[] = {
      {"128 e acute, 256 bytes, are one word", {e_acute}, 128, "", {{0, 128}}},
      {"253 fill a label", {e_acute}, 253, "", {{0, 253}}},
      {"255 are one word, its label cut to 253", {shade}, 255, "", {{0, 253}}},
      {"the 256th is dropped whole", {e_acute}, 256, "", {{0, 253}, {256, 0}}},
      {"a space after the dropped one", {e_acute}, 256, " z", {{0, 253}}},
      {"a piece after the cut", {shade}, 300, "", {{0, 253}, {256, 44}}},
      {"characters of 1 to 4 bytes",
       {x, e_acute, shade, face},
       600,
       " z",
       {{0, 253}, {256, 253}, {512, 88}}},
  };
  std::string text = "a b c d e f\n";
  std::vector<Label> expected{{0, 0, "a"}, {1, 0, "b"}, {2, 0, "c"},
                              {3, 0, "d"}, {4, 0, "e"}, {5, 0, "f"}};
  int row = 1;
  const auto add_line = [&](const std::string& line, const std::vector<std::string>& labels) {
    text += line + "\n";
    int col = 0;
    for (const std::string& label : labels) expected.emplace_back(col++, row, label);
    ++row;
  };
  for (const auto& c : cases) {
    std::string word, in_437;
    for (int i = 0; i < c.length; ++i) {
      const Character& ch = c.cycle[static_cast<std::size_t>(i) % c.cycle.size()];
      word += ch.utf8;
      in_437 += ch.cp437;
    }
    std::vector<std::string> labels;
    for (const auto& [offset, length] : c.pieces)
      labels.push_back(in_437.substr(static_cast<std::size_t>(offset),
                                     static_cast<std::size_t>(std::min(length, 253))));
    if (!c.tail.empty()) labels.push_back("z");
    add_line(word + c.tail, labels);
  }
  // Past 255 ASCII bytes the 256th character is an e acute: dropped whole, not a byte.
  add_line(std::string(255, 'y') + "\xC3\xA9zz", {std::string(253, 'y'), "zz"});
  // A byte that begins no character is one: here the 255th, so the 256th is the x.
  add_line(std::string(254, 'y') + "\xC3xxx", {std::string(253, 'y'), "xx"});
  // A carriage return, dropped, inside the 255th character: still one character.
  add_line(std::string(254, 'y') + "\xC3\r\xA9\xC3\xA9zz", {std::string(253, 'y'), "zz"});
  expected.emplace_back(0, row, "");  // after the final line feed
  std::sort(expected.begin(), expected.end());

  const Converted c = convert(text, {"-c", "437"});
  EXPECT_EQ(c.sheet.end_col, 5);
  EXPECT_EQ(c.sheet.end_row, row);
  EXPECT_EQ(labels(c.sheet), expected);
  // Without -c the cut counts bytes, as it always has: 128 e acute are cut inside the
  // last, which leaves an empty word.
  std::string e128;
  for (int i = 0; i < 128; ++i) e128 += e_acute.utf8;
  const Converted bytes = convert("a b\n" + e128 + "\n");
  EXPECT_EQ(labels(bytes.sheet),
            (std::vector<Label>{
                {0, 0, "a"}, {0, 1, e128.substr(0, 253)}, {0, 2, ""}, {1, 0, "b"}, {1, 1, ""}}));
}

}  // namespace
}  // namespace keldy::testing
