// The cells one row per line, and the records one per line, as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wq1dump/csv.h"
#include "wq1dump/reader.h"

namespace keldy::wq1dump {

/// The book's cells sorted by row, then by column.
std::vector<const Cell*> in_row_order(const Book& book);

/// Appends an integer in decimal, a number or a formula's cached result in the shortest
/// form that reads back as the same double; nothing for a blank or a label.
void put_value(std::string& line, const Cell& cell);

/// Appends label bytes as one field: the backslash, tab, line ends and other control bytes
/// escaped (`\\`, `\t`, `\n`, `\r`, `\xhh`), every other byte as it is.
void put_text(std::string& line, std::string_view text);

/// The range the rows show: the `DIMENSIONS` range when it is a sound one (not negative,
/// not inverted), widened to every cell that holds a value; the cells' extent alone
/// without a sound range; empty when there is neither.
std::optional<Range> shown_range(const Book& book);

/// A first line "dimensions: columns 0-3, rows 0-4", or "dimensions: none"; when the rows
/// shown are not that range, "; shown: columns 0-5, rows 0-9" (or "; shown: nothing")
/// follows on the line. Then each row of the shown range as one line of tab-separated
/// fields, one per column: a value as `put_value` and `put_text` give it, empty without one.
bool write_rows(const Book& book, const Emit& emit);

/// One line per record from `BOF` to `END`, tab-separated: its byte offset and name, then
/// for a cell its column, row, kind (`blank`, `integer`, `number`, `label`, `formula`) and
/// value, a label's starting with its prefix; for `BOF` its version, for `DIMENSIONS` its
/// range, for any other record with a body its length ("12 bytes"). Bytes after `END`
/// give a last line "offset, after END, N bytes".
bool write_records(const Book& book, const Emit& emit);

}  // namespace keldy::wq1dump
