// The cells as RFC 4180 comma-separated values.
#pragma once

#include <string>
#include <string_view>

#include "wq1dump/show.h"

namespace keldy::wq1dump {

/// `text` as one field: in double quotes, each quote doubled, when it is empty, begins or
/// ends with a space, or holds a comma, a double quote, a carriage return or a line feed;
/// as it is otherwise.
std::string csv_field(std::string_view text);

/// A label's text (UTF-8) as one field that keldy's `--csv` reads back as that label:
/// written as text, `="..."` with each quote doubled, when keldy would read it as a
/// number with any of its options (`-n` and `--decimal-comma` included), when it begins
/// with `="`, or, `first` in the file, with a byte-order mark, which a text's start
/// drops; as csv_field writes it otherwise.
std::string csv_label(std::string_view text, bool first);

/// A number as keldy reads it back to the same double: plain decimal digits with a sign
/// and a full stop where needed, never an exponent, the fewest digits that give the same
/// double; `NaN`, `Infinity` and `-Infinity` for those values.
std::string csv_number(double value);

/// Row 0 to the last row that holds a value, each a line ended by CR LF, with one field
/// per column from 0 to the last column that holds a value: field c of line r is cell
/// (c, r). `BLANK` cells and places without a cell are empty fields and hold no value;
/// labels are in UTF-8 from `coding`. Nothing at all for a book without values. False when
/// `emit` fails.
bool write_csv(const Book& book, LabelCoding coding, const Emit& emit);

}  // namespace keldy::wq1dump
