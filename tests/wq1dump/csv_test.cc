// The cells as CSV: quoting of each field, and which rows and fields there are.
#include "wq1dump/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldy::wq1dump {
namespace {

TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
  const struct {
    std::string text, field;
  } cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"tab\tand 'single' quotes", "tab\tand 'single' quotes"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.field, csv_field(c.text));
  }
}

Cell cell(CellKind kind, std::uint16_t column, std::uint16_t row) {
  Cell c;
  c.kind = kind;
  c.column = column;
  c.row = row;
  return c;
}

std::string csv(const Book& book, int page = 437) {
  std::string out;
  EXPECT_TRUE(write_csv(book, *find_code_page(page), [&](std::string_view s) {
    out += s;
    return true;
  }));
  return out;
}

TEST(Csv, RowsAndFieldsRunFromZeroToTheLastValue) {
  Book book;
  book.dimensions = Range{0, 0, 9, 9};  // not what CSV follows
  Cell label = cell(CellKind::Label, 2, 1);
  label.text = "x,\x82";
  Cell number = cell(CellKind::Number, 0, 2);
  number.number = -1.25e-7;
  Cell integer = cell(CellKind::Integer, 1, 0);
  integer.integer = -32768;
  Cell formula = cell(CellKind::Formula, 1, 2);
  formula.number = 0.1;
  book.cells = {
      label, number, integer, formula, cell(CellKind::Blank, 7, 2), cell(CellKind::Blank, 0, 8)};
  EXPECT_EQ(
      ",-32768,\r\n"
      ",,\"x,\xC3\xA9\"\r\n"
      "-1.25e-07,0.1,\r\n",
      csv(book));
  book.cells[0].text = "\x82";
  EXPECT_EQ(",-32768,\r\n,,\xE2\x80\x9A\r\n-1.25e-07,0.1,\r\n", csv(book, 1252));
}

TEST(Csv, NothingWithoutAValue) {
  Book book;
  book.dimensions = Range{0, 0, 3, 3};
  EXPECT_EQ("", csv(book));
  book.cells = {cell(CellKind::Blank, 1, 1)};
  EXPECT_EQ("", csv(book));
  Cell empty = cell(CellKind::Label, 1, 1);  // an empty label is a value
  book.cells = {empty};
  EXPECT_EQ(",\r\n,\r\n", csv(book));
}

}  // namespace
}  // namespace keldy::wq1dump
