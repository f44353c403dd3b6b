// The text forms of a book: rows of tab-separated fields, and a list of records.
#include "wq1dump/show.h"

#include <algorithm>
#include <charconv>

namespace keldy::wq1dump {

namespace {

std::string range(const Range& r) {
  return "columns " + std::to_string(r.beg_col) + "-" + std::to_string(r.end_col) + ", rows " +
         std::to_string(r.beg_row) + "-" + std::to_string(r.end_row);
}

std::string hex16(std::uint16_t v) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex = "0x0000";
  for (std::size_t i = 0; i < 4; ++i) hex[5 - i] = kDigits[(v >> (4 * i)) & 0xFu];
  return hex;
}

bool sound(const Range& r) {
  return r.beg_col >= 0 && r.beg_row >= 0 && r.end_col >= r.beg_col && r.end_row >= r.beg_row;
}

std::string_view kind_name(CellKind kind) {
  switch (kind) {
    case CellKind::Blank:
      return "blank";
    case CellKind::Integer:
      return "integer";
    case CellKind::Number:
      return "number";
    case CellKind::Label:
      return "label";
    case CellKind::Formula:
      return "formula";
  }
  return "";
}

}  // namespace

std::vector<const Cell*> in_row_order(const Book& book) {
  std::vector<const Cell*> order;
  order.reserve(book.cells.size());
  for (const Cell& c : book.cells) order.push_back(&c);
  std::sort(order.begin(), order.end(), [](const Cell* a, const Cell* b) {
    return a->row != b->row ? a->row < b->row : a->column < b->column;
  });
  return order;
}

void put_value(std::string& line, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Integer:
      line += std::to_string(cell.integer);
      break;
    case CellKind::Number:
    case CellKind::Formula: {
      char buf[32];
      const auto res = std::to_chars(buf, buf + sizeof buf, cell.number);  // shortest exact form
      line.append(buf, res.ptr);
      break;
    }
    case CellKind::Blank:
    case CellKind::Label:
      break;
  }
}

void put_text(std::string& line, std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      line += "\\\\";
    } else if (ch == '\t') {
      line += "\\t";
    } else if (ch == '\r') {
      line += "\\r";
    } else if (ch == '\n') {
      line += "\\n";
    } else if (b < 0x20 || b == 0x7F) {
      static constexpr std::string_view kHex = "0123456789abcdef";
      line += "\\x";
      line += kHex[b >> 4u];
      line += kHex[b & 0xFu];
    } else {
      line += ch;
    }
  }
}

std::optional<Range> shown_range(const Book& book) {
  std::optional<Range> shown;
  if (book.dimensions && sound(*book.dimensions)) shown = book.dimensions;
  const std::optional<Range> extent = cell_extent(book);
  if (!extent) return shown;
  if (!shown) return extent;
  shown->beg_col = std::min(shown->beg_col, extent->beg_col);
  shown->beg_row = std::min(shown->beg_row, extent->beg_row);
  shown->end_col = std::max(shown->end_col, extent->end_col);
  shown->end_row = std::max(shown->end_row, extent->end_row);
  return shown;
}

bool write_rows(const Book& book, const Emit& emit) {
  const std::optional<Range> shown = shown_range(book);
  std::string line = "dimensions: " + (book.dimensions ? range(*book.dimensions) : "none");
  if (!book.dimensions || shown != book.dimensions)
    line += "; shown: " + (shown ? range(*shown) : "nothing");
  line += '\n';
  if (!emit(line)) return false;
  if (!shown) return true;
  const std::vector<const Cell*> order = in_row_order(book);
  auto next = order.begin();
  for (std::int32_t row = shown->beg_row; row <= shown->end_row; ++row) {
    line.clear();
    for (std::int32_t col = shown->beg_col; col <= shown->end_col; ++col) {
      if (col > shown->beg_col) line += '\t';
      while (next != order.end() &&
             ((*next)->row < row || ((*next)->row == row && (*next)->column < col)))
        ++next;  // blank cells outside the shown range
      if (next == order.end() || (*next)->row != row || (*next)->column != col) continue;
      const Cell& cell = **next++;
      if (cell.kind == CellKind::Label) {
        put_text(line, cell.text);
      } else {
        put_value(line, cell);
      }
    }
    line += '\n';
    if (!emit(line)) return false;
  }
  return true;
}

bool write_records(const Book& book, const Emit& emit) {
  auto cell = book.cells.begin();  // the cells are in file order, as the records
  for (const Record& r : book.records) {
    std::string line = std::to_string(r.offset) + '\t' + describe(r.opcode);
    if (cell != book.cells.end() && cell->offset == r.offset) {
      const Cell& c = *cell++;
      line += '\t' + std::to_string(c.column) + '\t' + std::to_string(c.row) + '\t';
      line += kind_name(c.kind);
      if (c.kind != CellKind::Blank) line += '\t';
      if (c.kind == CellKind::Label) {
        put_text(line, std::string(1, static_cast<char>(c.prefix)) + c.text);
      } else {
        put_value(line, c);
      }
    } else if (r.opcode == kBofOpcode && r.body.size() == 2) {
      line += "\tversion " + hex16(static_cast<std::uint16_t>(r.body[0] | r.body[1] << 8u));
    } else if (r.opcode == kDimensionsOpcode) {
      line += '\t' + range(range_of(r));  // read() took every DIMENSIONS at its length
    } else if (!r.body.empty()) {
      line += '\t' + std::to_string(r.body.size()) + (r.body.size() == 1 ? " byte" : " bytes");
    }
    line += '\n';
    if (!emit(line)) return false;
  }
  if (book.after_end == 0) return true;
  const Record& end = book.records.back();
  return emit(std::to_string(end.offset + 4 + end.body.size()) + "\tafter END\t" +
              std::to_string(book.after_end) + (book.after_end == 1 ? " byte\n" : " bytes\n"));
}

}  // namespace keldy::wq1dump
