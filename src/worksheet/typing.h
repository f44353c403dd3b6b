// What a cell's text becomes under the options that change typing: kept as a label
// (`--labels`), numbers as people write them (`--numbers`), and the decimal comma
// (`--decimal-comma`). Without any of them a word is typed as it always was (see
// parse() in cells.h); the cell pass calls type_word wherever an option may change that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "worksheet/column_list.h"
#include "worksheet/records.h"

namespace keldy::worksheet {

/// The options of the typing, for the whole worksheet.
struct Typing {
  ColumnList labels;           ///< columns whose every cell is a label
  bool numbers = false;        ///< thousands, percent, currency, dates and times read as numbers
  bool decimal_comma = false;  ///< a comma marks the decimals and full stops group thousands
};

/// The options of the typing for one column.
struct ColumnTyping {
  bool labels = false;
  bool numbers = false;
  bool decimal_comma = false;

  /// True when the column is typed as without options.
  bool plain() const { return !labels && !numbers && !decimal_comma; }
};

inline ColumnTyping column_typing(const Typing& typing, std::int16_t column) {
  return {typing.labels.has(column), typing.numbers, typing.decimal_comma};
}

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
/// - without options: as parse() types it, a number or integer only where its value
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

/// The characters a reader shows of a cell: a label's characters (`text` its bytes as
/// the worksheet holds them, `utf8` whether they are UTF-8), an integer's digits and
/// sign, a number's as the general format or the cell's format shows it.
std::size_t shown_width(const TypedCell& cell, std::string_view text, bool utf8);

}  // namespace keldy::worksheet
