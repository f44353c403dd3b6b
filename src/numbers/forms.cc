#include "numbers/forms.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "numbers/reading.h"

namespace keldy::numbers {
namespace {

// The value readings' white space and digits, of a character of a word.
constexpr bool space_at(char c) { return is_space(static_cast<unsigned char>(c)); }
constexpr bool digit_at(char c) { return is_digit(static_cast<unsigned char>(c)); }

// The digits of a number as written, and where the decimals begin.
struct Digits {
  // Every digit, without the groups' separators and the mark: at most as many as the
  // longest label has bytes, and three times that in UTF-8, with room for an exponent.
  std::array<char, 3 * 256 + 8> all;  // read only up to `count`: left unset
  std::size_t count = 0;
  std::uint64_t value = 0;  // the digits' value while it stays below 10^19
  unsigned decimals = 0;    // digits after the mark
  bool mark = false;        // a decimal mark was written
  bool grouped = false;     // digits in groups of three

  void reset() {
    count = 0;
    value = 0;
    decimals = 0;
    mark = grouped = false;
  }
  void add(std::string_view digits) {
    for (const char c : digits) {
      if (count + 8 < all.size()) all[count++] = c;
      if (value < 1000000000000000000ull) value = value * 10 + static_cast<unsigned>(c - '0');
    }
  }
};

// The run of digits of `s` from `at`.
std::size_t digits_from(std::string_view s, std::size_t at) {
  while (at < s.size() && digit_at(s[at])) ++at;
  return at;
}

// Reads a number's digits from `at` in `s`: digits with at most one decimal `mark` and a
// digit among them, or, where `group` is not 0, digits in groups of three after a first
// group of one to three that does not begin with 0, separated by `group`, and then the
// mark and decimals. Where they end; npos when there is no number there.
std::size_t read_digits(std::string_view s, std::size_t at, char mark, char group, Digits& d) {
  std::size_t end = digits_from(s, at);
  d.add(s.substr(at, end - at));
  const std::size_t first = end - at;
  if (group != 0 && end < s.size() && s[end] == group && first >= 1 && first <= 3 && s[at] != '0') {
    while (end < s.size() && s[end] == group) {
      const std::size_t next = digits_from(s, end + 1);
      if (next - (end + 1) != 3) return std::string_view::npos;
      d.add(s.substr(end + 1, 3));
      end = next;
    }
    d.grouped = true;
  }
  if (end < s.size() && s[end] == mark) {
    d.mark = true;
    const std::size_t next = digits_from(s, end + 1);
    d.decimals = static_cast<unsigned>(next - (end + 1));
    d.add(s.substr(end + 1, d.decimals));
    end = next;
  }
  return d.count == 0 ? std::string_view::npos : end;
}

// The value of `d`, divided by 10 to the power `shift` more, as the nearest double.
double value_of(Digits& d, unsigned shift, bool minus) {
  const unsigned exponent = d.decimals + shift;
  double v = 0;
  if (FLT_EVAL_METHOD == 0 && d.count <= 19 && d.value <= (std::uint64_t{1} << 53) &&
      exponent < kExactPowers.size()) {
    // Both exact: one division rounds to the nearest double, as from_chars would.
    v = static_cast<double>(d.value) / kExactPowers[exponent];
  } else {
    const std::string e = "e-" + std::to_string(exponent);
    std::copy(e.begin(), e.end(), d.all.begin() + static_cast<std::ptrdiff_t>(d.count));
    const auto r = std::from_chars(d.all.data(), d.all.data() + d.count + e.size(), v);
    if (r.ec == std::errc::result_out_of_range) v = 0;  // a value too small for a double
  }
  return minus ? -v : v;
}

TypedCell number_cell(Digits& d, bool minus, unsigned shift, std::uint8_t format) {
  TypedCell cell;
  cell.format = format;
  const double v = value_of(d, shift, minus);
  if (!d.mark && shift == 0 && v >= -32768 && v <= 32767 && std::isfinite(v)) {
    cell.kind = TypedCell::Kind::Integer;
    cell.integer = static_cast<std::int16_t>(v);
  } else {
    cell.kind = TypedCell::Kind::Number;
    cell.number = v;
  }
  return cell;
}

// Two digits at `at` of `s`, as a number; -1 when there are not two.
int two_digits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || !digit_at(s[at]) || !digit_at(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `YYYY-MM-DD` from 1900-03-01 to 2099-12-31: a date cell.
bool read_date(std::string_view s, TypedCell& cell) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  const int hi = two_digits(s, 0), lo = two_digits(s, 2), m = two_digits(s, 5),
            d = two_digits(s, 8);
  if (hi < 0 || lo < 0 || m < 1 || m > 12 || d < 1) return false;
  const int y = hi * 100 + lo;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  if (y < 1900 || y > 2099 || (y == 1900 && m < 3)) return false;
  cell.kind = TypedCell::Kind::Number;
  cell.format = kDateFormat;
  // Day 0 of the worksheet's count is 1899-12-30, which keeps the count of the readers
  // that take 1900 for a leap year right from 1900-03-01 on.
  cell.number =
      static_cast<double>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) -
                          days_from_civil(1899, 12, 30));
  return true;
}

// `H:MM`, `HH:MM` or either with `:SS`, hours 0 to 23: a time cell.
bool read_time(std::string_view s, TypedCell& cell) {
  const std::size_t colon = s.find(':');
  if (colon != 1 && colon != 2) return false;
  int h = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!digit_at(s[i])) return false;
    h = h * 10 + (s[i] - '0');
  }
  const int m = two_digits(s, colon + 1);
  int sec = 0;
  bool seconds = false;
  if (s.size() == colon + 6 && s[colon + 3] == ':') {
    sec = two_digits(s, colon + 4);
    seconds = true;
  } else if (s.size() != colon + 3) {
    return false;
  }
  if (h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  cell.kind = TypedCell::Kind::Number;
  cell.format = seconds ? kLongTimeFormat : kShortTimeFormat;
  cell.number = (h * 3600.0 + m * 60.0 + sec) / 86400.0;
  return true;
}

}  // namespace

TypedCell type_word(std::string_view word, ColumnTyping typing) {
  if (typing.labels) return {};
  std::size_t at = 0;
  while (at < word.size() && space_at(word[at])) ++at;
  const std::string_view body = word.substr(at);
  const char mark = typing.decimal_comma ? ',' : '.';
  const char group = typing.decimal_comma ? '.' : ',';
  bool minus = false;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) minus = word[at++] == '-';
  Digits d;
  // Plain digits, or with the decimal comma in groups too.
  const char plain_group = typing.decimal_comma || typing.numbers ? group : 0;
  if (read_digits(word, at, mark, plain_group, d) == word.size()) {
    const bool comma_kind = d.grouped && typing.numbers;
    return number_cell(d, minus, 0,
                       comma_kind ? cell_format(FormatKind::Comma, d.decimals) : kCellFormat);
  }
  if (!typing.numbers) return {};
  d.reset();
  if (!word.empty() && word.back() == '%' &&
      read_digits(word, at, mark, group, d) == word.size() - 1)
    return number_cell(d, minus, 2, cell_format(FormatKind::Percent, d.decimals));
  d.reset();
  if (at < word.size() && word[at] == '$' &&
      read_digits(word, at + 1, mark, group, d) == word.size())
    return number_cell(d, minus, 0, cell_format(FormatKind::Currency, d.decimals));
  TypedCell cell;
  if (read_date(body, cell) || read_time(body, cell)) return cell;
  return {};
}

}  // namespace keldy::numbers
