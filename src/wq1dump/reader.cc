// Reading any WQ1 worksheet. Every length is checked against the bytes that hold it
// before a field is read, so no file makes the reader look past its record.
#include "wq1dump/reader.h"

#include <algorithm>
#include <utility>

#include "worksheet/fields.h"

namespace keldy::wq1dump {

namespace {

using worksheet::count, worksheet::describe, worksheet::hex16, worksheet::s16, worksheet::u16;
namespace ws = worksheet;

bool fail(DecodeError& err, std::uint64_t offset, std::string what) {
  err = DecodeError{offset, std::move(what)};
  return false;
}

}  // namespace

// The body must hold at least 8 bytes; Reader::next() faults on a shorter DIMENSIONS record before
// read() gets here.
Range range_of(const Record& dimensions) {
  const auto b = dimensions.body;
  return Range{s16(b, 0), s16(b, 2), s16(b, 4), s16(b, 6)};
}

// The first record, before anything else is trusted: a file of other bytes is no WQ1 file.
bool Reader::check_bof(DecodeError& err) {
  // Peeking consumes nothing, so the BOF record is still there for the first stream_.next() and
  // reaches the caller like any other record.
  const std::span<const std::uint8_t> bytes = stream_.peek(ws::kRecordHeader + 2);
  // A failed read can also leave too few bytes, so it is ruled out before a short result is blamed
  // on the file's contents.
  if (stream_.read_error() != 0) return err = ws::unreadable(stream_), false;
  if (bytes.empty()) return fail(err, 0, "empty file: no BOF record");
  if (bytes.size() < ws::kRecordHeader)
    return fail(err, 0, "not a WQ1 file: " + count(bytes.size(), "byte") + ", no whole record");
  const std::uint16_t opcode = u16(bytes, 0);
  if (opcode != ws::kBofOpcode)
    return fail(err, 0, "not a WQ1 file: first record is " + describe(opcode) + ", not BOF");
  if (u16(bytes, 2) != 2) {
    return fail(err, 0, "BOF record has a body of " + count(u16(bytes, 2), "byte") + ", not 2");
  }
  // The length field may promise 2 bytes that are not there: a file of 5 bytes passes the checks
  // above and stops here, before the version is read.
  if (bytes.size() < ws::kRecordHeader + 2)
    return fail(err, 0, "BOF record runs past the end of the file");
  if (const std::uint16_t version = u16(bytes, ws::kRecordHeader); version != ws::kWq1Version) {
    return fail(err, ws::kRecordHeader,
                "BOF version is " + hex16(version) + ", not 0x5120: not a WQ1 file");
  }
  return true;
}

// One layout for the file's labels: each fits one, and no two fit only different ones.
bool Reader::check_label(DecodeError& err) {
  const Record& r = record_;
  // The text AB takes a 9-byte body in either layout: 7 bytes up to and including the length byte,
  // then the text, or 6 bytes, the text and a zero.
  const bool counted = ws::fits_counted(r.body), zero_ended = ws::fits_zero_ended(r.body);
  if (!counted && !zero_ended) {
    return fail(err, r.offset,
                "LABEL record fits neither label layout: its length byte is not the length "
                "of its text, nor does its text end in a zero byte");
  }
  if (counted && zero_ended) return true;  // the empty label
  // A label that fits one layout faults if the other layout has been seen, so at most one of the
  // two offsets is ever set. It keeps the place of the first such label, which the message about a
  // mixed file then names.
  std::optional<std::uint64_t>& mine = counted ? counted_at_ : zero_ended_at_;
  const std::optional<std::uint64_t>& other = counted ? zero_ended_at_ : counted_at_;
  if (other) {
    return fail(err, r.offset,
                "labels of both layouts in one file: this LABEL " +
                    std::string(counted ? "has a length byte" : "ends in a zero byte") +
                    ", the one at byte " + std::to_string(*other) + " " +
                    (counted ? "ends in a zero byte" : "has a length byte"));
  }
  if (!mine) mine = r.offset;
  return true;
}

Reader::Step Reader::next(DecodeError& err) {
  if (!started_) {
    if (!check_bof(err)) return Step::Fault;
    started_ = true;
  }
  // Cleared before the record is read and set again only after every check has passed, so a fault
  // or a record of another kind does not leave the previous cell marked as current.
  is_cell_ = false;
  switch (stream_.next(record_, err)) {
    case ws::RecordStream::Next::Fault:
      return Step::Fault;
    case ws::RecordStream::Next::End:
      fail(err, stream_.offset(), "file ends without an END record");
      return Step::Fault;
    case ws::RecordStream::Next::Record:
      break;
  }
  const Record& r = record_;
  if (r.opcode == ws::kEndOpcode) return ws::check_length(r, 0, err) ? Step::End : Step::Fault;
  // A longer body is accepted, since range_of() reads just the first 8 bytes.
  if (r.opcode == ws::kDimensionsOpcode && r.body.size() < 8) {
    fail(err, r.offset,
         "DIMENSIONS record has a body of " + count(r.body.size(), "byte") + ", at least 8 needed");
    return Step::Fault;
  }
  if (!ws::is_cell(r.opcode)) return Step::Record;
  cell_ = Cell{};
  if (!ws::decode_cell(r, cell_, err)) return Step::Fault;
  // The test for the sheet must come before take(), whose bits exist only for places inside.
  // Column 300, row 2 would land on bit 2 * 256 + 300 = 812, which belongs to column 44, row 3.
  // Cells outside are therefore not checked for duplicates.
  if (ws::Places::inside(cell_.column, cell_.row) && !places_.take(cell_.column, cell_.row)) {
    fail(err, r.offset,
         "second cell at column " + std::to_string(cell_.column) + ", row " +
             std::to_string(cell_.row));
    return Step::Fault;
  }
  // decode_cell() accepts a label that fits neither layout and leaves its text empty; this check
  // turns it into a fault.
  if (r.opcode == ws::kLabelOpcode && !check_label(err)) return Step::Fault;
  is_cell_ = true;
  return Step::Record;
}

// Runs the reader until END or a fault; a file that stops without END is a fault too, so the loop
// has no other exit. After a fault `out` holds what was read before it, without the layout.
bool read(ws::RecordStream& stream, Book& out, DecodeError& err) {
  out = Book{};
  Reader reader(stream);
  ws::CodingGuess guess;
  for (;;) {
    switch (reader.next(err)) {
      case Reader::Step::Fault:
        return false;
      case Reader::Step::End:
        out.layout = reader.layout();
        return true;
      case Reader::Step::Record:
        break;
    }
    // The first DIMENSIONS record counts; later ones are passed over.
    if (reader.record().opcode == ws::kDimensionsOpcode && !out.dimensions)
      out.dimensions = range_of(reader.record());
    const Cell* cell = reader.cell();
    if (cell == nullptr) continue;
    // The guess is renewed at each label, so the last answer stands. Labels outside the sheet take
    // part as well.
    if (cell->kind == CellKind::Label) out.guessed = guess.coding_for(cell->text);
    if (ws::Places::inside(cell->column, cell->row)) {
      out.cells.push_back(reader.take_cell());
    } else {
      // Only the first kNamed cells outside the sheet are kept, but the count covers them all.
      if (out.outside.first.size() < Outside::kNamed) out.outside.first.push_back(*cell);
      ++out.outside.count;
    }
  }
}

// Blank cells do not widen the range, and a book with nothing else gives nullopt. Values at column
// 2, row 5 and column 7, row 1 give columns 2 to 7 and rows 1 to 5, a corner where no cell need
// stand.
std::optional<Range> cell_extent(const Book& book) {
  std::optional<Range> extent;
  for (const Cell& c : book.cells) {
    if (c.kind == CellKind::Blank) continue;
    if (!extent) {
      extent = Range{c.column, c.row, c.column, c.row};
      continue;
    }
    extent->beg_col = std::min<std::int32_t>(extent->beg_col, c.column);
    extent->beg_row = std::min<std::int32_t>(extent->beg_row, c.row);
    extent->end_col = std::max<std::int32_t>(extent->end_col, c.column);
    extent->end_row = std::max<std::int32_t>(extent->end_row, c.row);
  }
  return extent;
}

}  // namespace keldy::wq1dump
