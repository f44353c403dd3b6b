// Arbitrary bytes as a WQ1 file, through the record stream, wq1dump's reader and its three
// outputs. Traps unless a refusal says where, inside the file; unless what is read keeps
// to the file (records in order and inside it, cells at one place each, texts inside their
// records); unless reads of any size under the stream give the same records; and unless
// every file that keldy's strict check accepts reads the same here.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worksheet/code_page.h"
#include "worksheet/decode.h"
#include "worksheet/stream.h"
#include "wq1dump/csv.h"
#include "wq1dump/reader.h"
#include "wq1dump/show.h"

namespace keldy::wq1dump {
namespace {

namespace ws = worksheet;

[[noreturn]] void fault(std::string_view what) {
  std::fprintf(stderr, "reader_fuzzer: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  __builtin_trap();
}

// The bytes handed out a few at a time, the sizes taken in turn from the file's first byte.
class Trickle : public ws::Source {
 public:
  explicit Trickle(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  platform::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    const std::size_t step = 1 + (bytes_.empty() ? 0 : (bytes_[0] + calls_++) % 7);
    const std::size_t n = std::min({into.size(), step, bytes_.size() - at_});
    if (n > 0) std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<std::uint64_t> size() override { return std::nullopt; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0, calls_ = 0;
};

// What a walk of the reader saw: a line per record, or the fault that stopped it.
struct Walk {
  bool ok = false;
  DecodeError err;
  std::string seen;
};

Walk walk(ws::Source& source, std::size_t size) {
  ws::RecordStream stream(source);
  Reader reader(stream);
  Walk w;
  std::uint64_t at = 0;
  std::set<std::pair<std::uint16_t, std::uint16_t>> places;
  for (;;) {
    const Reader::Step step = reader.next(w.err);
    if (step == Reader::Step::Fault) {
      if (w.err.what.empty()) fault("a refusal that says nothing");
      if (w.err.offset > size) fault("a refusal at a byte past the end of the file");
      return w;
    }
    const Record& r = reader.record();
    if (r.offset != at) fault("records are not one after another from the start");
    if (at == 0 && r.opcode != ws::kBofOpcode) fault("the records do not start with BOF");
    at += 4 + r.body.size();
    if (at > size) fault("a record past the end of the file");
    w.seen += std::to_string(r.offset) + ' ' + std::to_string(r.opcode) + ' ';
    w.seen.append(r.body.begin(), r.body.end());
    if (const Cell* c = reader.cell()) {
      if (!ws::is_cell(r.opcode) || c->offset != r.offset) fault("a cell that is no cell record");
      if (ws::Places::inside(c->column, c->row) && !places.insert({c->column, c->row}).second)
        fault("two cells at one place");
      // Either layout takes 7 bytes of the body besides the text: place, prefix, and the
      // length byte or the zero byte.
      if (c->kind == CellKind::Label && c->text.size() + 7 != r.body.size())
        fault("a label's text is not the rest of its record");
    }
    if (step == Reader::Step::End) break;
  }
  if (reader.record().opcode != ws::kEndOpcode) fault("the records do not end with END");
  const std::optional<std::uint64_t> rest = stream.count_rest();
  if (!rest || stream.offset() + *rest != size)
    fault("records and what follows END are not the file");
  w.ok = true;
  return w;
}

// The strict check accepts only keldy's layout; whatever it accepts reads alike here.
void check_against_strict(std::span<const std::uint8_t> bytes, const Book& book, bool read_ok) {
  ws::Sheet sheet;
  DecodeError err;
  if (!ws::decode(bytes, sheet, err)) {
    if (err.what.empty() || err.offset > bytes.size()) fault("a strict refusal that says nothing");
    return;
  }
  if (!read_ok) fault("a file the strict check accepts is refused");
  if (book.layout != LabelLayout::Counted) fault("a keldy file read in the older layout");
  if (book.outside.count != 0) fault("a keldy file with cells outside the sheet");
  if (!book.dimensions ||
      *book.dimensions != Range{sheet.beg_col, sheet.beg_row, sheet.end_col, sheet.end_row})
    fault("the dimensions differ from the strict check's");
  if (book.cells.size() != sheet.cells.size()) fault("cells differ in number");
  for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
    const Cell& want = sheet.cells[i];
    const Cell& got = book.cells[i];
    if (got.column != want.column || got.row != want.row || got.format != want.format ||
        got.kind != want.kind || got.integer != want.integer || got.prefix != want.prefix ||
        got.text != want.text ||
        std::bit_cast<std::uint64_t>(got.number) != std::bit_cast<std::uint64_t>(want.number))
      fault("a cell differs from the strict check's");
  }
}

// The outputs, into memory; a huge sparse range is cut off after a bounded output.
void write_all(std::span<const std::uint8_t> bytes, const Book& book) {
  std::size_t total = 0;
  const Emit sink = [&](std::string_view s) {
    total += s.size();
    return total < (std::size_t{1} << 16);
  };
  for (const LabelCoding coding :
       {LabelCoding{ws::find_code_page(437)}, LabelCoding{ws::find_code_page(850)},
        LabelCoding{ws::find_code_page(1252)}, LabelCoding{}}) {
    (void)write_rows(book, coding, sink);
    total = 0;
    (void)write_csv(book, coding, sink);
    total = 0;
  }
  (void)write_rows(book, coding_of(book, std::nullopt), sink);
  total = 0;
  ws::MemorySource source(bytes);
  ws::RecordStream stream(source);
  Reader reader(stream);
  DecodeError err;
  if (!write_records(reader, std::nullopt, sink, err) && !err.what.empty())
    fault("the records of a file that reads are refused");
}

}  // namespace
}  // namespace keldy::wq1dump

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldy::wq1dump;
  const std::span<const std::uint8_t> bytes(data, size);
  keldy::worksheet::MemorySource whole(bytes);
  const Walk walked = walk(whole, size);
  Trickle trickle(bytes);
  const Walk trickled = walk(trickle, size);
  if (walked.ok != trickled.ok || walked.seen != trickled.seen ||
      walked.err.offset != trickled.err.offset || walked.err.what != trickled.err.what)
    fault("reads of other sizes give other records");

  keldy::worksheet::MemorySource again(bytes);
  keldy::worksheet::RecordStream stream(again);
  Book book;
  DecodeError err;
  const bool ok = read(stream, book, err);
  if (ok != walked.ok || (!ok && (err.offset != walked.err.offset || err.what != walked.err.what)))
    fault("the book and the walk disagree");
  if (ok) {
    if (book.outside.count < book.outside.first.size()) fault("outside cells miscounted");
    for (const Cell& c : book.cells) {
      if (!keldy::worksheet::Places::inside(c.column, c.row))
        fault("a cell outside the sheet kept");
    }
    write_all(bytes, book);
  }
  check_against_strict(bytes, book, ok);
  return 0;
}
