/*
 * Checks how a single word of text becomes a cell: its kind, its value and its format byte. Each
 * test hands words straight to type_word with a set of column options. With no options set,
 * parse(), integer_value() and number_value() supply the expected answer; with options, tables of
 * expected cells do, and expect_cells runs them. Numbers are compared by their bits, so a
 * last-place rounding difference or a lost minus on zero fails. The tests share no state and can
 * run in any order.
 */
#include "numbers/forms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "numbers/reading.h"

namespace keldy::numbers {
namespace {

using Kind = TypedCell::Kind;

// Without options a word is what parse() and the value readings make of it, the
// decision the cell pass takes eight bytes at a time; a label where the reading stops
// short of the word's end.
TEST(Typing, WithoutOptionsAWordIsTypedAsParseTypesIt) {
  const struct {
    std::string word;
    // Only the choice between label and number is written down. Whether a number is Integer or
    // Number, and its value, is worked out in the loop from the readings themselves.
    bool label;
  } cases[] = {
      {"12", false},
      {"-5", false},
      {"+7", false},
      {"-0", false},
      {"32767", false},
      {"-32768", false},
      {"32768", false},
      {"-32769", false},
      {"99999999999999999999", false},
      {"\t12", false},
      {"\t-12", false},
      {"3.50", false},
      {".5", false},
      {"5.", false},
      {"-.5", false},
      {"00501", false},
      {"4.10", false},
      {"0.1", false},
      {"-0.0", false},
      {"123456789012345678901234567890.5", false},
      {"12:30", true},
      {"-", true},
      {".", true},
      {"+", true},
      {"", true},
      {"1.2.3", true},
      {"1e5", true},
      {"N/A", true},
      {"1,000", true},
      {"3.5%", true},
      {"$5.00", true},
      {"2024-01-15", true},
      {"5-", true},
      {"- 5", true},
      {"5\t", true},
      {"\t", true},
      {"\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The readings get the word with a newline after it, while type_word gets the bare word, so
    // both must find the same end.
    const std::string piece = c.word + "\n";
    const TypedCell got = type_word(c.word, {});
    EXPECT_EQ(got.format, kCellFormat);
    // An ASSERT, because the checks below read a value that a label does not have.
    ASSERT_EQ(got.kind == Kind::Label, c.label);
    if (c.label) continue;
    // Both conditions count: a word parse() calls an integer is still expected as a Number when
    // integer_value() has no value for it. 99999999999999999999, too large for 64 bits, must end
    // up in the other branch.
    if (parse(piece) == CellType::Integer && integer_value(piece)) {
      EXPECT_EQ(got.kind, Kind::Integer);
      EXPECT_EQ(got.integer, *integer_value(piece));
    } else {
      EXPECT_EQ(got.kind, Kind::Number);
      // With == a result of 0.0 would pass for "-0.0"; the bit patterns differ in the sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.number),
                std::bit_cast<std::uint64_t>(number_value(piece)));
    }
  }
}

// One expected cell. `value` is a double for both number kinds; for a Label, value and format are
// not looked at, and the tables put zeros there.
struct Want {
  Kind kind;
  double value;
  std::uint8_t format;
};

// Types each word under the same column options and compares the result with its Want.
void expect_cells(const std::vector<std::pair<std::string, Want>>& cases, ColumnTyping typing) {
  for (const auto& [word, want] : cases) {
    SCOPED_TRACE(word);
    const TypedCell got = type_word(word, typing);
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind));
    // A label on either side leaves no number to compare, and a wrong kind has already been
    // reported above. An Integer mistaken for a Number still goes on to the format and value
    // checks.
    if (got.kind == Kind::Label || want.kind == Kind::Label) continue;
    EXPECT_EQ(got.format, want.format);
    const double value = got.kind == Kind::Integer ? got.integer : got.number;
    // The expected double is the one the compiler makes of the literal, so 3.5% must give exactly
    // the double nearest 0.035.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(want.value));
  }
}

constexpr std::uint8_t kGeneral = kCellFormat;
// `d` is the number of decimals as written, trailing zeros included: -1,234.50 wants comma(2),
// though its value needs one.
constexpr std::uint8_t comma(unsigned d) { return cell_format(FormatKind::Comma, d); }
constexpr std::uint8_t percent(unsigned d) { return cell_format(FormatKind::Percent, d); }
constexpr std::uint8_t currency(unsigned d) { return cell_format(FormatKind::Currency, d); }

// A whole amount with commas or a dollar stays an Integer when it fits, so 1,234 is one and
// 1,234,567 is not, but a percent is a Number even at 100%. A percent or dollar sign decides the
// format over the commas. Dates are taken from 1900-03-01, day 61 (2 for January 1st, then 31 and
// 28), to 2099-12-31; a time is seconds over 86400 or minutes over 1440.
TEST(Typing, NumbersAsPeopleWriteThem) {
  expect_cells(
      {
          // thousands in groups of three: the comma kind, the decimals written
          {"1,234,567", {Kind::Number, 1234567, comma(0)}},
          {"1,234", {Kind::Integer, 1234, comma(0)}},
          {"-1,234.50", {Kind::Number, -1234.5, comma(2)}},
          {"+12,345.5", {Kind::Number, 12345.5, comma(1)}},
          {"1,23", {Kind::Label, 0, 0}},
          {"1,2345", {Kind::Label, 0, 0}},
          {"1234,567", {Kind::Label, 0, 0}},
          {"0,123", {Kind::Label, 0, 0}},
          {",123", {Kind::Label, 0, 0}},
          {"1,234,", {Kind::Label, 0, 0}},
          // percent: the hundredth
          {"3.5%", {Kind::Number, 0.035, percent(1)}},
          {"-12%", {Kind::Number, -0.12, percent(0)}},
          {"100%", {Kind::Number, 1, percent(0)}},
          {"1,000%", {Kind::Number, 10, percent(0)}},
          {"%", {Kind::Label, 0, 0}},
          {"5%%", {Kind::Label, 0, 0}},
          {"%5", {Kind::Label, 0, 0}},
          // currency: a dollar after the sign
          {"$5.00", {Kind::Number, 5, currency(2)}},
          {"$5", {Kind::Integer, 5, currency(0)}},
          {"-$1,234.50", {Kind::Number, -1234.5, currency(2)}},
          {"$-5", {Kind::Label, 0, 0}},
          {"5$", {Kind::Label, 0, 0}},
          {"$", {Kind::Label, 0, 0}},
          // dates: days since 1899-12-30
          {"2024-01-15", {Kind::Number, 45306, kDateFormat}},
          {"1900-03-01", {Kind::Number, 61, kDateFormat}},
          {"2099-12-31", {Kind::Number, 73050, kDateFormat}},
          {"2024-02-29", {Kind::Number, 45351, kDateFormat}},
          {"1900-02-28", {Kind::Label, 0, 0}},
          {"2100-01-01", {Kind::Label, 0, 0}},
          {"2023-02-29", {Kind::Label, 0, 0}},
          {"2024-13-01", {Kind::Label, 0, 0}},
          {"2024-1-15", {Kind::Label, 0, 0}},
          {"2024-01-15T12:30", {Kind::Label, 0, 0}},
          // times: the fraction of a day
          {"12:30", {Kind::Number, 0.5208333333333334, kShortTimeFormat}},
          {"0:00", {Kind::Number, 0, kShortTimeFormat}},
          {"10:23", {Kind::Number, (10 * 60 + 23) / 1440.0, kShortTimeFormat}},
          {"23:59:59", {Kind::Number, 86399 / 86400.0, kLongTimeFormat}},
          {"24:00", {Kind::Label, 0, 0}},
          {"12:60", {Kind::Label, 0, 0}},
          {"12:3", {Kind::Label, 0, 0}},
          {"123:00", {Kind::Label, 0, 0}},
          {"12:30:", {Kind::Label, 0, 0}},
          // what parse() reads stays as it was
          {"3.50", {Kind::Number, 3.5, kGeneral}},
          {"00501", {Kind::Integer, 501, kGeneral}},
          {"N/A", {Kind::Label, 0, 0}},
      },
      {.numbers = true});
}

// The comma and the dot trade places, so a dot can only part groups of three: 1.234 is the Integer
// 1234, and 1.5 is a label.
TEST(Typing, TheDecimalComma) {
  const std::vector<std::pair<std::string, Want>> alone = {
      {"3,5", {Kind::Number, 3.5, kGeneral}},
      {"1.234,5", {Kind::Number, 1234.5, kGeneral}},
      {"1.234", {Kind::Integer, 1234, kGeneral}},
      {"1.234.567", {Kind::Number, 1234567, kGeneral}},
      {"-0,25", {Kind::Number, -0.25, kGeneral}},
      {",5", {Kind::Number, 0.5, kGeneral}},
      {"5,", {Kind::Number, 5, kGeneral}},
      {"12", {Kind::Integer, 12, kGeneral}},
      {"1.5", {Kind::Label, 0, 0}},
      {"0.5", {Kind::Label, 0, 0}},
      {"1,2,3", {Kind::Label, 0, 0}},
      {"1.234.56", {Kind::Label, 0, 0}},
      {"3,5%", {Kind::Label, 0, 0}},  // a percent wants --numbers too
  };
  // With this option alone, even grouped numbers keep the general format.
  expect_cells(alone, {.decimal_comma = true});
  // With both options the same word can differ from either alone: 1.234,50 now gets the comma
  // format with two decimals, and 1,234 is 1.234 rather than the 1234 that numbers alone would
  // give.
  expect_cells(
      {
          {"3,5%", {Kind::Number, 0.035, percent(1)}},
          {"1.234,50", {Kind::Number, 1234.5, comma(2)}},
          {"-$1.234,50", {Kind::Number, -1234.5, currency(2)}},
          {"3,5", {Kind::Number, 3.5, kGeneral}},
          {"1,234", {Kind::Number, 1.234, kGeneral}},
          {"1.5%", {Kind::Label, 0, 0}},
          {"2024-01-15", {Kind::Number, 45306, kDateFormat}},
      },
      {.numbers = true, .decimal_comma = true});
}

// `labels` wins over `numbers`, and even over the plain reading that makes 12 a number without
// options.
TEST(Typing, AColumnOfLabelsReadsNothing) {
  for (const char* word : {"12", "3.5", "1,234", "2024-01-15", "00501", "="})
    EXPECT_EQ(type_word(word, {.labels = true, .numbers = true}).kind, Kind::Label) << word;
}

}  // namespace
}  // namespace keldy::numbers
