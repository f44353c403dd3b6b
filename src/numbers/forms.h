// The forms of numbers that the options of the typing read (`--numbers`,
// `--decimal-comma`), and what a word becomes under them: the same grammar as the value
// readings (reading.h) with groups, marks, percent, currency, dates and times, and the
// cell format each is shown in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keldy::numbers {

inline constexpr std::uint8_t kCellFormat = 0xFF;  ///< protected, the default display format

/// The options of the typing for one column.
struct ColumnTyping {
  bool labels = false;
  bool numbers = false;
  bool decimal_comma = false;

  /// True when the column is typed as without options.
  bool plain() const { return !labels && !numbers && !decimal_comma; }
};

/// The kinds of the WQ1 cell format byte, bits 4 to 6: 0x80 | kind << 4 | decimals, 0x80
/// being the protection bit of kCellFormat.
enum class FormatKind : std::uint8_t {
  Fixed = 0,
  Currency = 2,
  Percent = 3,
  Comma = 4,
  Special = 7
};
/// The special formats of the low bits: month/day/year, and the two times.
inline constexpr std::uint8_t kDateFormat = 0xF9, kLongTimeFormat = 0xFB, kShortTimeFormat = 0xFC;

/// The format byte of a kind and its decimals (0 to 15).
constexpr std::uint8_t cell_format(FormatKind kind, unsigned decimals) {
  return static_cast<std::uint8_t>(0x80u | (static_cast<unsigned>(kind) << 4u) |
                                   (decimals > 15 ? 15u : decimals));
}

/// A cell as typed.
struct TypedCell {
  enum class Kind : std::uint8_t { Label, Integer, Number } kind = Kind::Label;
  std::uint8_t format = kCellFormat;
  std::int16_t integer = 0;  ///< an Integer cell's value
  double number = 0;         ///< a Number cell's value
};

/// The cell that `word`, the bytes of a cell without its line feed (at most 255 of
/// them), makes under `typing`.
/// - labels: a label, whatever it reads as;
/// - without options: as parse() (reading.h) types it, a number or integer only where its value
///   reading takes the whole word (`\t-5` is the integer -5, `1,000` a label);
/// - decimal_comma: the same, but with a comma where the full stop was, and full stops
///   only between groups of three digits after a first group of one to three that does
///   not begin with 0 (`3,5`, `1.234,5`, `1.234` is 1234); a full stop elsewhere leaves
///   a label (`1.5`);
/// - numbers: of what is then a label, a number with its format: digits in groups of three
///   (`1,234,567`) the comma kind with the decimals written; a number and `%` its hundredth,
///   the percent kind; `$` after the sign, the currency kind; `YYYY-MM-DD` (1900-03-01 to
///   2099-12-31) the days since 1899-12-30, month/day/year; `H:MM`, `HH:MM` and
///   `HH:MM:SS` (hours 0 to 23) the fraction of a day, as hours and minutes or with the
///   seconds. The groups and the decimal mark are decimal_comma's when it is set.
/// A whole number without decimals is an Integer cell where it fits 16 bits and neither
/// percent nor a date or time.
TypedCell type_word(std::string_view word, ColumnTyping typing);

}  // namespace keldy::numbers
