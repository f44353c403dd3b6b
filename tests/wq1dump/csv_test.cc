// The cells as CSV: quoting of each field, and which rows and fields there are.
#include "wq1dump/csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace keldy::wq1dump {
namespace {

// Quotes go round an empty text, a space at either end, a comma, a quote or a line break; a tab or
// a byte above 0x7F needs none. Quotes inside are doubled, so a text of one quote becomes four:
// two for itself and two around it.
TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
  const struct {
    std::string text, field;
  } cases[] = {
      {"", "\"\""},
      {"plain words", "plain words"},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {" ", "\" \""},
      {"\tno space", "\tno space"},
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

// A label that keldy would read as a number, with any of its options, is written as
// text; so is one that begins as that form does, and a byte-order mark that begins the
// file. Every other label is a field as csv_field writes it.
TEST(Csv, LabelsThatReadAsNumbersAreWrittenAsText) {
  const struct {
    std::string text;
    bool first;
    std::string field;
  } cases[] = {
      {"00501", false, "=\"00501\""},
      {"4.10", false, "=\"4.10\""},
      {"\t-5", false, "=\"\t-5\""},
      {" 5", false, "=\" 5\""},
      {"1,000", false, "=\"1,000\""},  // --numbers
      {"3,5", false, "=\"3,5\""},      // --decimal-comma
      {"3,5%", false, "=\"3,5%\""},    // both
      {"$5.00", false, "=\"$5.00\""},
      {"2024-01-15", false, "=\"2024-01-15\""},
      {"12:30", false, "=\"12:30\""},
      {"=\"x\"", false, "=\"=\"\"x\"\"\""},
      {"\xEF\xBB\xBFid", true, "=\"\xEF\xBB\xBFid\""},
      {"\xEF\xBB\xBFid", false, "\xEF\xBB\xBFid"},
      {"=5", false, "=5"},
      {"1e5", false, "1e5"},
      {"N/A", false, "N/A"},
      {"1.2.3", false, "1.2.3"},
      {"2024-01-15T12:30", false, "2024-01-15T12:30"},
      {"", false, "\"\""},
      {"a,b", false, "\"a,b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.field, csv_label(c.text, c.first));
  }
}

TEST(Csv, NumbersInPlainDigitsThatReadBackTheSame) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {100000, "100000"},
      {0.1, "0.1"},
      {-1.25e-7, "-0.000000125"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},  // the shortest digits, then zeros
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, csv_number(c.value));
  }
  // Both ends of the range, every digit written, and read back to the same double.
  for (const double v :
       {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), 5e-300,
        1.7976931348623157e308}) {
    const std::string text = csv_number(v);
    // Looked for separately because strtod would read an exponent just as well.
    EXPECT_EQ(std::string::npos, text.find_first_of("eE")) << text;
    EXPECT_EQ(v, std::strtod(text.c_str(), nullptr)) << text;
  }
  // The largest double is about 1.8e308, which takes 309 digits before the point.
  EXPECT_EQ(309u, csv_number(std::numeric_limits<double>::max()).size());
  // The smallest is written as 5e-324: "0." and then 323 zeros and a 5.
  EXPECT_EQ(2u + 324u, csv_number(std::numeric_limits<double>::denorm_min()).size());
}

Cell cell(CellKind kind, std::uint16_t column, std::uint16_t row) {
  Cell c;
  c.kind = kind;
  c.column = column;
  c.row = row;
  return c;
}

// A coding by number: 65001 for UTF-8.
LabelCoding coding(int number) {
  // A default LabelCoding stands for UTF-8; other numbers go through the table of code pages.
  return number == 65001 ? LabelCoding{} : LabelCoding{worksheet::find_code_page(number)};
}

std::string csv(const Book& book, int page = 437) {
  std::string out;
  // The sink returns true to accept each piece, so write_csv has to report success.
  EXPECT_TRUE(write_csv(book, coding(page), [&](std::string_view s) {
    out += s;
    return true;
  }));
  return out;
}

// The last value is in column 2 and the last in row 2, so three rows of three fields come out,
// with empty fields where no cell is. The blanks at (7,2) and (0,8) would add columns or rows if
// they counted. The cells are given out of row order on purpose: the output must not depend on
// their order in the book.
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
      "-0.000000125,0.1,\r\n",
      csv(book));
  // Byte 0x82 is e acute in page 437 but a low quotation mark in 1252. With the comma gone the
  // field also loses its quotes.
  book.cells[0].text = "\x82";
  EXPECT_EQ(",-32768,\r\n,,\xE2\x80\x9A\r\n-0.000000125,0.1,\r\n", csv(book, 1252));
  book.cells[0].text = "\xC3\xA9\xFF";  // a byte that starts no character: U+FFFD
  EXPECT_EQ(",-32768,\r\n,,\xC3\xA9\xEF\xBF\xBD\r\n-0.000000125,0.1,\r\n", csv(book, 65001));
}

TEST(Csv, NothingWithoutAValue) {
  Book book;
  book.dimensions = Range{0, 0, 3, 3};
  EXPECT_EQ("", csv(book));
  book.cells = {cell(CellKind::Blank, 1, 1)};
  EXPECT_EQ("", csv(book));
  // It is written as two quotes, which sets it apart from a place without a cell, where nothing
  // stands between the commas.
  Cell empty = cell(CellKind::Label, 1, 1);  // an empty label is a value
  book.cells = {empty};
  EXPECT_EQ(",\r\n,\"\"\r\n", csv(book));
}

}  // namespace
}  // namespace keldy::wq1dump
