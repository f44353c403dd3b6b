// The text forms of a file: rows of tab-separated fields, and a list of records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "worksheet/code_page.h"
#include "wq1dump/reader.h"

namespace keldy::wq1dump {

using worksheet::LabelCoding;

/// Takes one piece of output; false when it could not be written.
using Emit = std::function<bool(std::string_view)>;

/// The coding a book's labels are read in: `given`, or else the one its first label
/// beyond ASCII suggests (Book::guessed).
LabelCoding coding_of(const Book& book, std::optional<LabelCoding> given);

/// Calls `row` for each row of `range` in order with the cells of that row, one entry per
/// column of the range (nullptr where there is no cell). The walk that the rows and CSV
/// share. False as soon as `row` returns false.
bool walk_rows(const Book& book, const Range& range,
               const std::function<bool(std::span<const Cell* const>)>& row);

/// Appends an integer in decimal, a number or a formula's cached result in the shortest
/// form that reads back as the same double; nothing for a blank or a label.
void put_value(std::string& line, const Cell& cell);

/// Appends label bytes in `coding` as one field of UTF-8: the backslash, tab, line ends and
/// other control bytes escaped (`\\`, `\t`, `\n`, `\r`, `\xhh`), as is a byte that begins
/// no character in UTF-8.
void put_text(std::string& line, std::string_view text, LabelCoding coding);

/// The range the rows show: the `DIMENSIONS` range when it is a sound one (not negative,
/// not inverted), cut to the sheet WQ1 holds and widened to every cell that holds a value;
/// the cells' extent alone without a sound range; empty when there is neither.
std::optional<Range> shown_range(const Book& book);

/// A first line "dimensions: columns 0-3, rows 0-4", or "dimensions: none"; when the rows
/// shown are not that range, "; shown: columns 0-5, rows 0-9" (or "; shown: nothing")
/// follows on the line. Then each row of the shown range as one line of tab-separated
/// fields, one per column: a value as `put_value` and `put_text` give it, empty without one.
bool write_rows(const Book& book, LabelCoding coding, const Emit& emit);

/// One line per record from `BOF` to `END`, tab-separated, as `reader` reads them: its
/// byte offset and name, then for a cell its column, row, kind (`blank`, `integer`,
/// `number`, `label`, `formula`) and value, a label's starting with its prefix; for `BOF`
/// its version, for `DIMENSIONS` its range, for any other record with a body its length
/// ("12 bytes"). Bytes after `END` give a last line "offset, after END, N bytes". Labels
/// are read in `given`, or else in the coding their first one beyond ASCII suggests.
/// False with `err` filled when the file is damaged (err.what empty: `emit` failed).
bool write_records(Reader& reader, std::optional<LabelCoding> given, const Emit& emit,
                   DecodeError& err);

}  // namespace keldy::wq1dump
