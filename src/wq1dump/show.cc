// The text forms of a file: rows of tab-separated fields, and a list of records.
#include "wq1dump/show.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/utf8.h"
#include "worksheet/fields.h"

namespace keldy::wq1dump {

namespace {

namespace ws = worksheet;

// Turns a decoded worksheet into text, handed piece by piece to an Emit callback whose false
// return ends the work early. write_rows works from a Book already held in memory: shown_range
// picks the rectangle, walk_rows sorts the cells into it, and put_text or put_value fills each
// field. write_records instead pulls records from a Reader and emits each one before asking for
// the next, so lines may already be out when a later record proves damaged.
std::string range(const Range& r) {
  return "columns " + std::to_string(r.beg_col) + "-" + std::to_string(r.end_col) + ", rows " +
         std::to_string(r.beg_row) + "-" + std::to_string(r.end_row);
}

// Both ends are inclusive, so a range of one cell is sound. walk_rows relies on this when it sizes
// its line by subtracting the columns.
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

void put_escaped(std::string& line, unsigned char b) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  line += "\\x";
  // High half first: 0x1B becomes \x1b.
  line += kHex[b >> 4u];
  line += kHex[b & 0xFu];
}

}  // namespace

LabelCoding coding_of(const Book& book, std::optional<LabelCoding> given) {
  return given ? *given : book.guessed;
}

bool walk_rows(const Book& book, const Range& r,
               const std::function<bool(std::span<const Cell* const>)>& row) {
  std::vector<const Cell*> order;
  order.reserve(book.cells.size());
  for (const Cell& c : book.cells) {
    if (c.row >= r.beg_row && c.row <= r.end_row && c.column >= r.beg_col && c.column <= r.end_col)
      order.push_back(&c);
  }
  // The walk below passes over the cells once, so they must come in row order.
  std::sort(order.begin(), order.end(), [](const Cell* a, const Cell* b) {
    return a->row != b->row ? a->row < b->row : a->column < b->column;
  });
  // Both ends count: columns 2-5 give four entries, and a cell in column 4 goes to index 2. The
  // vector is reused, so a span given to `row` holds only until the next row.
  std::vector<const Cell*> line(static_cast<std::size_t>(r.end_col - r.beg_col + 1));
  auto next = order.begin();
  for (std::int32_t at = r.beg_row; at <= r.end_row; ++at) {
    std::fill(line.begin(), line.end(), nullptr);
    // `next` never moves back. A cell above beg_row would stall it for good, but the filter has
    // dropped those.
    for (; next != order.end() && (*next)->row == at; ++next)
      line[static_cast<std::size_t>((*next)->column - r.beg_col)] = *next;
    if (!row(line)) return false;
  }
  return true;
}

void put_value(std::string& line, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Integer:
      line += std::to_string(cell.integer);
      break;
    case CellKind::Number:
    case CellKind::Formula: {
      char buf[32];
      // The shortest form of a double takes at most 24 characters, so the buffer always suffices.
      const auto res = std::to_chars(buf, buf + sizeof buf, cell.number);  // shortest exact form
      line.append(buf, res.ptr);
      break;
    }
    case CellKind::Blank:
    case CellKind::Label:
      break;
  }
}

void put_text(std::string& line, std::string_view text, LabelCoding coding) {
  while (!text.empty()) {
    const char ch = text.front();
    const auto b = static_cast<unsigned char>(ch);
    std::size_t n = 1;
    if (ch == '\\') {
      // Doubling the backslash keeps a label's own backslash and t apart from an escaped tab.
      line += "\\\\";
    } else if (ch == '\t') {
      line += "\\t";
    } else if (ch == '\r') {
      line += "\\r";
    } else if (ch == '\n') {
      line += "\\n";
    } else if (b < 0x20 || b == 0x7F) {
      put_escaped(line, b);
    } else if (b < 0x80) {
      line += ch;
    } else if (coding.page != nullptr) {
      ws::put_upper(line, b, *coding.page);
    } else if ((n = utf8::character_length(text)) > 0) {
      line += text.substr(0, n);
    } else {
      put_escaped(line, b);
      // character_length left n at 0, and removing nothing would loop forever.
      n = 1;
    }
    text.remove_prefix(n);
  }
}

std::optional<Range> shown_range(const Book& book) {
  std::optional<Range> shown;
  if (book.dimensions && sound(*book.dimensions)) {
    shown = *book.dimensions;
    // Only the upper ends are cut, so a range that starts past the sheet comes out inverted, which
    // the next test catches.
    shown->end_col = std::min<std::int32_t>(shown->end_col, ws::kSheetColumns - 1);
    shown->end_row = std::min<std::int32_t>(shown->end_row, ws::kSheetRows - 1);
    if (!sound(*shown)) shown.reset();  // wholly beyond the sheet
  }
  const std::optional<Range> extent = cell_extent(book);
  if (!extent) return shown;
  if (!shown) return extent;
  // Columns 0-3, rows 0-4 with cells in columns 2-5, rows 3-9 give columns 0-5, rows 0-9.
  shown->beg_col = std::min(shown->beg_col, extent->beg_col);
  shown->beg_row = std::min(shown->beg_row, extent->beg_row);
  shown->end_col = std::max(shown->end_col, extent->end_col);
  shown->end_row = std::max(shown->end_row, extent->end_row);
  return shown;
}

bool write_rows(const Book& book, LabelCoding coding, const Emit& emit) {
  const std::optional<Range> shown = shown_range(book);
  std::string line = "dimensions: " + (book.dimensions ? range(*book.dimensions) : "none");
  if (!book.dimensions || shown != book.dimensions)
    line += "; shown: " + (shown ? range(*shown) : "nothing");
  line += '\n';
  if (!emit(line)) return false;
  if (!shown) return true;
  return walk_rows(book, *shown, [&](std::span<const Cell* const> cells) {
    line.clear();
    for (std::size_t col = 0; col < cells.size(); ++col) {
      // Written before the null test, so a missing cell keeps its place: values in columns 0 and 2
      // stand two tabs apart.
      if (col > 0) line += '\t';
      const Cell* cell = cells[col];
      if (cell == nullptr) continue;
      if (cell->kind == CellKind::Label) {
        put_text(line, cell->text, coding);
      } else {
        put_value(line, *cell);
      }
    }
    line += '\n';
    return emit(line);
  });
}

bool write_records(Reader& reader, std::optional<LabelCoding> given, const Emit& emit,
                   DecodeError& err) {
  // Kept across the loop, so that one guess serves the whole list.
  ws::CodingGuess guess;
  std::string line;
  for (;;) {
    const Reader::Step step = reader.next(err);
    if (step == Reader::Step::Fault) return false;
    const Record& r = reader.record();
    line = std::to_string(r.offset) + '\t' + ws::describe(r.opcode);
    if (const Cell* c = reader.cell()) {
      line += '\t' + std::to_string(c->column) + '\t' + std::to_string(c->row) + '\t';
      line += kind_name(c->kind);
      if (c->kind != CellKind::Blank) line += '\t';
      if (c->kind == CellKind::Label) {
        const LabelCoding coding = given ? *given : guess.coding_for(c->text);
        put_text(line, std::string(1, static_cast<char>(c->prefix)) + c->text, coding);
      } else {
        put_value(line, *c);
      }
    } else if (r.opcode == ws::kBofOpcode && r.body.size() == 2) {
      // The length test guards the two-byte read; a BOF of another length gets the byte count
      // below.
      line += "\tversion " + ws::hex16(ws::u16(r.body, 0));
    } else if (r.opcode == ws::kDimensionsOpcode) {
      line += '\t' + range(range_of(r));  // the reader took every DIMENSIONS at its length
    } else if (r.opcode == ws::kColumnWidthOpcode && r.body.size() == 3) {
      line +=
          "\tcolumn " + std::to_string(ws::u16(r.body, 0)) + ", width " + std::to_string(r.body[2]);
    } else if (!r.body.empty()) {
      line += '\t' + ws::count(r.body.size(), "byte");
    }
    line += '\n';
    // An empty err.what tells list_records that the output failed, not the file.
    if (!emit(line)) return err = DecodeError{}, false;
    // Tested after the emit, so END gets its own line.
    if (step == Reader::Step::End) break;
  }
  ws::RecordStream& stream = reader.stream();
  // Taken before count_rest, so that it names where the rest begins.
  const std::uint64_t after_end = stream.offset();
  const std::optional<std::uint64_t> rest = stream.count_rest();
  if (!rest) return err = ws::unreadable(stream), false;
  if (*rest == 0) return true;
  if (!emit(std::to_string(after_end) + "\tafter END\t" + ws::count(*rest, "byte") + "\n"))
    return err = DecodeError{}, false;
  return true;
}

}  // namespace keldy::wq1dump
