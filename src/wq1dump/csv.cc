// The cells as comma-separated values, a line of the output at a time.
#include "wq1dump/csv.h"

#include <algorithm>
#include <vector>

#include "wq1dump/show.h"

namespace keldy::wq1dump {

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char ch : text) {
    quoted += ch;
    if (ch == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

bool write_csv(const Book& book, const CodePage& page, const Emit& emit) {
  const std::optional<Range> extent = cell_extent(book);
  if (!extent) return true;
  const std::vector<const Cell*> order = in_row_order(book);
  auto next = order.begin();
  std::string line;
  for (std::int32_t row = 0; row <= extent->end_row; ++row) {
    line.clear();
    for (std::int32_t col = 0; col <= extent->end_col; ++col) {
      if (col > 0) line += ',';
      while (next != order.end() &&
             ((*next)->row < row || ((*next)->row == row && (*next)->column < col)))
        ++next;  // cells beyond the last column that holds a value: blank ones alone
      if (next == order.end() || (*next)->row != row || (*next)->column != col) continue;
      const Cell& cell = **next++;
      if (cell.kind == CellKind::Label) {
        line += csv_field(to_utf8(cell.text, page));
      } else {
        put_value(line, cell);
      }
    }
    line += "\r\n";
    if (!emit(line)) return false;
  }
  return true;
}

}  // namespace keldy::wq1dump
