// The cells as comma-separated values, a line of the output at a time.
#include "wq1dump/csv.h"

#include <charconv>
#include <cmath>

#include "numbers/forms.h"

namespace keldy::wq1dump {

std::string csv_field(std::string_view text) {
  // The empty test must come first, since front() and back() need at least one character.
  if (!text.empty() && text.front() != ' ' && text.back() != ' ' &&
      text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string quoted = "\"";
  // The text say "hi" comes out as "say ""hi""".
  for (const char ch : text) {
    quoted += ch;
    if (ch == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string csv_label(std::string_view text, bool first) {
  bool as_text = text.starts_with("=\"") || (first && text.starts_with("\xEF\xBB\xBF"));
  // All four pairs of options are tried, because one that reads the text as a number is enough to
  // need the text form. Once as_text is true, type_word is not called again.
  for (const bool numbers : {false, true})
    for (const bool decimal_comma : {false, true})
      as_text =
          as_text ||
          numbers::type_word(text, {.numbers = numbers, .decimal_comma = decimal_comma}).kind !=
              numbers::TypedCell::Kind::Label;
  if (!as_text) return csv_field(text);
  std::string field = "=\"";
  for (const char ch : text) {
    field += ch;
    if (ch == '"') field += '"';
  }
  field += '"';
  return field;
}

std::string csv_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // The longest plain form: a sign, 309 digits before the full stop, or "0." and 1074
  // digits of the smallest subnormal after it.
  char buf[1100];
  // Without a precision, to_chars gives the shortest digits that read back as the same double: 0.1
  // stays 0.1, and 1e21 is written out as 22 digits. The buffer holds the longest form, so the
  // conversion cannot run out of room.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

bool write_csv(const Book& book, LabelCoding coding, const Emit& emit) {
  const std::optional<Range> extent = cell_extent(book);
  if (!extent) return true;
  std::string line;
  bool first = true;  // the first line: its first field begins the text
  // The walk starts at column 0 and row 0, not at the extent's beginning, so that a field's
  // position is its cell's: a first value in column 2 has two empty fields before it.
  return walk_rows(
      book, Range{0, 0, extent->end_col, extent->end_row}, [&](std::span<const Cell* const> cells) {
        line.clear();
        for (std::size_t col = 0; col < cells.size(); ++col) {
          if (col > 0) line += ',';
          const Cell* cell = cells[col];
          // The comma is already written, so a place without a cell still leaves its empty field.
          if (cell == nullptr) continue;
          switch (cell->kind) {
            case CellKind::Label:
              line += csv_label(worksheet::to_utf8(cell->text, coding), first && col == 0);
              break;
            case CellKind::Number:
            case CellKind::Formula:
              line += csv_number(cell->number);
              break;
            case CellKind::Integer:
            case CellKind::Blank:
              put_value(line, *cell);
              break;
          }
        }
        line += "\r\n";
        // Cleared even when the first line held no label, since a byte-order mark matters only at
        // the very start of the output.
        first = false;
        return emit(line);
      });
}

}  // namespace keldy::wq1dump
