// Arbitrary bytes as a WQ1 file, through the reader of any WQ1 file and its three outputs.
// Traps unless a refusal says where, inside the file; unless what is read keeps to the
// file (records in order and inside it, cells at one place each, texts inside their
// records); and unless every file that keldy's strict check accepts reads the same here.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "worksheet/decode.h"
#include "wq1dump/csv.h"
#include "wq1dump/reader.h"
#include "wq1dump/show.h"

namespace keldy::wq1dump {
namespace {

[[noreturn]] void fault(std::string_view what) {
  std::fprintf(stderr, "reader_fuzzer: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  __builtin_trap();
}

void check_book(const Book& book, std::size_t size) {
  std::size_t at = 0;
  for (const Record& r : book.records) {
    if (r.offset != at) fault("records are not one after another from the start");
    at += 4 + r.body.size();
  }
  if (at + book.after_end != size) fault("records and what follows END are not the file");
  if (book.records.empty() || book.records.front().opcode != 0 || book.records.back().opcode != 1)
    fault("the records do not run from BOF to END");
  std::map<std::size_t, const Record*> by_offset;
  for (const Record& r : book.records) by_offset[r.offset] = &r;
  std::set<std::pair<std::uint16_t, std::uint16_t>> places;
  for (const Cell& c : book.cells) {
    if (!places.insert({c.column, c.row}).second) fault("two cells at one place");
    const auto r = by_offset.find(c.offset);
    if (r == by_offset.end() || r->second->opcode < 0x0C || r->second->opcode > 0x10)
      fault("a cell that is no cell record");
    // Either layout takes 7 bytes of the body besides the text: place, prefix, and the
    // length byte or the zero byte.
    if (c.kind == CellKind::Label && c.text.size() + 7 != r->second->body.size())
      fault("a label's text is not the rest of its record");
  }
}

// The strict check accepts only keldy's layout; whatever it accepts reads alike here.
void check_against_strict(std::span<const std::uint8_t> bytes, const Book& book, bool read_ok) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  if (!worksheet::decode(bytes, sheet, err)) return;
  if (!read_ok) fault("a file the strict check accepts is refused");
  if (book.layout != LabelLayout::Counted) fault("a keldy file read in the older layout");
  if (!book.dimensions ||
      *book.dimensions != Range{sheet.beg_col, sheet.beg_row, sheet.end_col, sheet.end_row})
    fault("the dimensions differ from the strict check's");
  if (book.cells.size() != sheet.cells.size()) fault("cells differ in number");
  for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
    const worksheet::Cell& want = sheet.cells[i];
    const Cell& got = book.cells[i];
    if (got.column != want.column || got.row != want.row || got.format != want.format)
      fault("a cell at another place");
    switch (want.kind) {
      case worksheet::CellKind::Integer:
        if (got.kind != CellKind::Integer || got.integer != want.integer)
          fault("an integer differs");
        break;
      case worksheet::CellKind::Number:
        if (got.kind != CellKind::Number ||
            std::bit_cast<std::uint64_t>(got.number) != std::bit_cast<std::uint64_t>(want.number))
          fault("a number differs");
        break;
      case worksheet::CellKind::Label:
        if (got.kind != CellKind::Label || got.prefix != static_cast<std::uint8_t>(want.prefix) ||
            got.text != want.text)
          fault("a label differs");
        break;
    }
  }
}

// The outputs, into memory; a huge sparse range is cut off after a bounded output.
void write_all(const Book& book) {
  std::size_t total = 0;
  const Emit sink = [&](std::string_view s) {
    total += s.size();
    return total < (std::size_t{1} << 16);
  };
  (void)write_records(book, sink);  // as many lines as records
  total = 0;
  (void)write_rows(book, sink);
  total = 0;
  for (const int page : {437, 850, 1252}) {
    (void)write_csv(book, *find_code_page(page), sink);
    total = 0;
  }
}

}  // namespace
}  // namespace keldy::wq1dump

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldy::wq1dump;
  const std::span<const std::uint8_t> bytes(data, size);
  Book book;
  ReadError err;
  const bool ok = read(bytes, book, err);
  if (!ok) {
    if (err.what.empty()) fault("a refusal that says nothing");
    if (err.offset > size) fault("a refusal at a byte past the end of the file");
  } else {
    check_book(book, size);
    write_all(book);
  }
  check_against_strict(bytes, book, ok);
  return 0;
}
