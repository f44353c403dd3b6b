// The options that change typing, for a worksheet: kept as a label (`--labels`), numbers
// as people write them (`--numbers`), and the decimal comma (`--decimal-comma`), and the
// width a reader shows of a cell (`--widths`). What a word becomes under them is read by
// type_word (numbers/forms.h); without any of them a word is typed as it always was (see
// parse() in numbers/reading.h). The cell pass calls type_word wherever an option may
// change that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "numbers/forms.h"
#include "worksheet/column_list.h"
#include "worksheet/records.h"

namespace keldy::worksheet {

using numbers::cell_format;
using numbers::ColumnTyping;
using numbers::FormatKind;
using numbers::kDateFormat;
using numbers::kLongTimeFormat;
using numbers::kShortTimeFormat;
using numbers::type_word;
using numbers::TypedCell;

/// The options of the typing, for the whole worksheet.
struct Typing {
  ColumnList labels;           ///< columns whose every cell is a label
  bool numbers = false;        ///< thousands, percent, currency, dates and times read as numbers
  bool decimal_comma = false;  ///< a comma marks the decimals and full stops group thousands
};

inline ColumnTyping column_typing(const Typing& typing, std::int16_t column) {
  return {typing.labels.has(column), typing.numbers, typing.decimal_comma};
}

/// The characters a reader shows of a cell: a label's characters (`text` its bytes as
/// the worksheet holds them, `utf8` whether they are UTF-8), an integer's digits and
/// sign, a number's as the general format or the cell's format shows it.
std::size_t shown_width(const TypedCell& cell, std::string_view text, bool utf8);

}  // namespace keldy::worksheet
