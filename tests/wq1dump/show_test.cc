// The rows as text: which range they show when the file's DIMENSIONS is missing, unsound
// or leaves cells out, and how values and label bytes are written.
#include "wq1dump/show.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace keldy::wq1dump {
namespace {

// These tests build a Book in memory, pass it to write_rows with a label coding, and compare the
// collected text with an exact string. The helpers make cells, pick the coding and gather the
// output; two tables of cases run through them, one for the range line and grid, one for the text
// of a single field. The last test passes its own sink instead, because it needs a write that
// fails.
Cell integer(std::uint16_t column, std::uint16_t row, std::int16_t value) {
  Cell c;
  c.kind = CellKind::Integer;
  c.column = column;
  c.row = row;
  c.integer = value;
  return c;
}

// Leaves kind at Cell's default, which the range cases rely on to mean a cell without a value.
Cell blank(std::uint16_t column, std::uint16_t row) {
  Cell c;
  c.column = column;
  c.row = row;
  return c;
}

// A coding by number: 65001 for UTF-8.
LabelCoding coding(int number) {
  // A default LabelCoding stands for UTF-8, so 65001 skips the code page lookup.
  return number == 65001 ? LabelCoding{} : LabelCoding{worksheet::find_code_page(number)};
}

// The sink accepts every piece, so write_rows has to return true; a false result fails the test
// but the text gathered so far is still returned and compared.
std::string rows(const Book& book, int page = 437) {
  std::string out;
  EXPECT_TRUE(write_rows(book, coding(page), [&](std::string_view s) {
    out += s;
    return true;
  }));
  return out;
}

TEST(Rows, ShowTheDimensionsWidenedToEveryValue) {
  const struct {
    const char* name;
    // Range lists first column, first row, last column, last row: {300, 9000, 310, 9001} prints as
    // columns 300-310, rows 9000-9001.
    std::optional<Range> dimensions;
    std::vector<Cell> cells;
    // The "shown:" part is expected only where the shown range differs from the stored one. Tabs
    // separate columns, so a row of n columns has n-1 of them: cut to columns 0-255, the row has
    // 255, two before the 4 in column 2 and 253 after it.
    std::string out;
  } cases[] = {
      {"cells inside",
       Range{0, 0, 1, 1},
       {integer(1, 0, 7)},
       "dimensions: columns 0-1, rows 0-1\n\t7\n\t\n"},
      {"a cell outside",
       Range{0, 0, 0, 0},
       {integer(0, 0, 1), integer(2, 1, 2)},
       "dimensions: columns 0-0, rows 0-0; shown: columns 0-2, rows 0-1\n1\t\t\n\t\t2\n"},
      {"no DIMENSIONS",
       std::nullopt,
       {integer(3, 2, 5), integer(4, 3, 6)},
       "dimensions: none; shown: columns 3-4, rows 2-3\n5\t\n\t6\n"},
      {"an inverted range is not used",
       Range{2, 0, 1, 0},
       {integer(0, 0, 9)},
       "dimensions: columns 2-1, rows 0-0; shown: columns 0-0, rows 0-0\n9\n"},
      {"a negative range is not used",
       Range{-1, 0, 0, 0},
       {integer(1, 1, 9)},
       "dimensions: columns -1-0, rows 0-0; shown: columns 1-1, rows 1-1\n9\n"},
      {"neither a range nor a value",
       std::nullopt,
       {blank(4, 4)},
       "dimensions: none; shown: nothing\n"},
      {"a range beyond the sheet is cut to it",
       Range{0, 0, 300, 0},
       {integer(2, 0, 4)},
       "dimensions: columns 0-300, rows 0-0; shown: columns 0-255, rows 0-0\n\t\t4" +
           std::string(253, '\t') + "\n"},
      {"a range wholly beyond the sheet is not used",
       Range{300, 9000, 310, 9001},
       {integer(1, 0, 4)},
       "dimensions: columns 300-310, rows 9000-9001; shown: columns 1-1, rows 0-0\n4\n"},
      {"blanks outside the range show nothing",
       Range{1, 1, 1, 1},
       {blank(0, 0), blank(5, 1), integer(1, 1, 3), blank(1, 9)},
       "dimensions: columns 1-1, rows 1-1\n3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    book.dimensions = c.dimensions;
    book.cells = c.cells;
    EXPECT_EQ(c.out, rows(book));
  }
}

TEST(Rows, WriteValuesAndEscapeLabelBytes) {
  const struct {
    const char* name;
    CellKind kind;
    double number;
    std::string text;
    std::string field;
    // Comes last with a default, so cases that don't depend on the code page can omit it.
    int page = 437;
  } cases[] = {
      {"shortest exact double", CellKind::Number, 0.1, "", "0.1"},
      {"large", CellKind::Number, 1e20, "", "1e+20"},
      {"negative zero", CellKind::Number, -0.0, "", "-0"},
      {"smallest subnormal", CellKind::Number, std::numeric_limits<double>::denorm_min(), "",
       "5e-324"},
      {"a formula's cached result", CellKind::Formula, 2.5, "", "2.5"},
      {"blank", CellKind::Blank, 0, "", ""},
      {"high bytes in 437", CellKind::Label, 0, "a b\x82\xFF", "a b\xC3\xA9\xC2\xA0"},
      {"high bytes in 1252", CellKind::Label, 0, "\x80\x81", "\xE2\x82\xAC\xC2\x81", 1252},
      {"UTF-8 as it is", CellKind::Label, 0, "Zo\xC3\xAB \xE2\x82\xAC", "Zo\xC3\xAB \xE2\x82\xAC",
       65001},
      {"bytes that start no UTF-8 character", CellKind::Label, 0, "a\xC3(\xFF\xE2\x82",
       "a\\xc3(\\xff\\xe2\\x82", 65001},
      {"tab, line ends, backslash", CellKind::Label, 0, "\t\n\r\\", "\\t\\n\\r\\\\"},
      {"other control bytes", CellKind::Label, 0, "\x01\x1F\x7F", "\\x01\\x1f\\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    // The range covers just the one cell, so the first line stays the same in each case and even a
    // blank cell yields a row, here an empty line.
    book.dimensions = Range{0, 0, 0, 0};
    Cell cell = blank(0, 0);
    cell.kind = c.kind;
    cell.number = c.number;
    cell.text = c.text;
    book.cells = {cell};
    EXPECT_EQ("dimensions: columns 0-0, rows 0-0\n" + c.field + "\n", rows(book, c.page));
  }
}

TEST(Rows, StopAtTheFirstFailedWrite) {
  Book book;
  // Four rows give the writer more to send than the range line alone.
  book.dimensions = Range{0, 0, 0, 3};
  int calls = 0;
  // The first call returns true and the second false, so a count of exactly 2 shows that nothing
  // is sent after the refusal.
  EXPECT_FALSE(write_rows(book, coding(437), [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(2, calls);
}

}  // namespace
}  // namespace keldy::wq1dump
