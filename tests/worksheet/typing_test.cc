/*
 * Checks two parts of cell typing: which columns a list names, and how many characters a cell
 * takes when shown. Lists are written from 1 but queried from 0, so "2-4" answers for 1, 2 and 3.
 * The tables share no state, so cases can be added in any order.
 */
#include "worksheet/typing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "worksheet/cells.h"
#include "worksheet/column_list.h"

namespace keldy::worksheet {
namespace {

using Kind = TypedCell::Kind;

TEST(ColumnList, ReadsListsAsCutTakesThem) {
  const struct {
    const char* text;
    std::vector<int> columns;  // from 0; every other one of 0 to 255 is not named
  } cases[] = {
      {"1", {0}},
      {"3,1", {0, 2}},
      {"2-4", {1, 2, 3}},
      {"-2", {0, 1}},
      {"255-", {254, 255}},
      {"1,1,1-1", {0}},
      {"256", {255}},
      {"257", {}},  // past the worksheet: names no column, and is no error
      {"300-9999999999999", {}},
      {"007", {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto list = ColumnList::parse(c.text);
    ASSERT_TRUE(list.has_value());
    std::vector<int> named;
    // Starts one below the first column and ends one past the last, so a list that answers for an
    // index off the sheet fails too: "257" would be index 256.
    for (int col = -1; col <= kMaxCol + 1; ++col)
      if (list->has(static_cast<std::int16_t>(col))) named.push_back(col);
    EXPECT_EQ(named, c.columns);
  }
  const auto all = ColumnList::parse("1-");
  ASSERT_TRUE(all.has_value());
  for (int col = 0; col <= kMaxCol; ++col) EXPECT_TRUE(all->has(static_cast<std::int16_t>(col)));
}

// Columns count from 1, so 0 is refused even as the start of a range. "20-3" runs backwards as
// numbers, though not when compared as text.
TEST(ColumnList, RefusesWhatIsNoList) {
  for (const char* text : {"", "x", "0", "0-3", "-", "3-2", "1,", ",1", "1,,2", "1-2-3", "a-3",
                           "1.5", " 1", "1 ", "+1", "1-x", "20-3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ColumnList::parse(text).has_value());
  }
}

constexpr std::uint8_t comma(unsigned d) { return cell_format(FormatKind::Comma, d); }
constexpr std::uint8_t percent(unsigned d) { return cell_format(FormatKind::Percent, d); }
constexpr std::uint8_t currency(unsigned d) { return cell_format(FormatKind::Currency, d); }

TEST(Typing, ShownWidths) {
  const auto number = [](double v, std::uint8_t format) {
    TypedCell c;
    c.kind = Kind::Number;
    c.number = v;
    c.format = format;
    return c;
  };
  TypedCell integer;
  integer.kind = Kind::Integer;
  integer.integer = -32768;
  // A default cell is measured by its text: the same three characters take four bytes as UTF-8 but
  // three at one byte each. Widths leave out thousands separators: 1234567.5 with two decimals is
  // 1234567.50, ten characters.
  const struct {
    TypedCell cell;
    std::string text;
    bool utf8;
    std::size_t width;
  } cases[] = {
      {{}, "model_tools_un", true, 14},
      {{}, "Zo\xC3\xAB", true, 3},
      {{}, "Zo\x89", false, 3},
      {integer, "", true, 6},
      {number(3.5, kCellFormat), "", true, 3},
      {number(0.5, kCellFormat), "", true, 3},
      {number(1e299, kCellFormat), "", true, 6},
      {number(1234567.5, comma(2)), "", true, 10},
      {number(-1234.5, currency(2)), "", true, 9},
      {number(0.035, percent(1)), "", true, 4},
      {number(45306, kDateFormat), "", true, 8},
      {number(0.5, kShortTimeFormat), "", true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown_width(c.cell, c.text, c.utf8), c.width);
  }
}

}  // namespace
}  // namespace keldy::worksheet
