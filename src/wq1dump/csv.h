// The cells as RFC 4180 comma-separated values.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wq1dump/codepage.h"
#include "wq1dump/reader.h"

namespace keldy::wq1dump {

/// Takes one piece of output; false when it could not be written.
using Emit = std::function<bool(std::string_view)>;

/// `text` as one field: in double quotes, each quote doubled, when it holds a comma, a
/// double quote, a carriage return or a line feed; as it is otherwise.
std::string csv_field(std::string_view text);

/// Row 0 to the last row that holds a value, each a line ended by CR LF, with one field
/// per column from 0 to the last column that holds a value: field c of line r is cell
/// (c, r). `BLANK` cells and places without a cell are empty fields and hold no value;
/// numbers are in the shortest form that reads back as the same double, labels in UTF-8
/// from `page`. Nothing at all for a book without values. False when `emit` fails.
bool write_csv(const Book& book, const CodePage& page, const Emit& emit);

}  // namespace keldy::wq1dump
