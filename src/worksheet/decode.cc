// Reading a WQ1 worksheet back, strictly: anything keldy would never write is an error.
#include "worksheet/decode.h"

#include <utility>

#include "worksheet/fields.h"
#include "worksheet/records.h"

namespace keldy::worksheet {

namespace {

constexpr std::size_t kEndTrailer = 4;

// Returning false lets a check record its error and leave in one `return` statement.
bool fail(DecodeError& err, std::uint64_t offset, std::string what) {
  err = DecodeError{offset, std::move(what)};
  return false;
}

// The length check has to come before `u16`, which indexes the body without testing its size.
bool check_bof(const Record& r, DecodeError& err) {
  if (r.opcode != kBofOpcode)
    return fail(err, r.offset, "first record is " + describe(r.opcode) + ", not BOF");
  if (!check_length(r, 2, err)) return false;
  const std::uint16_t version = u16(r.body, 0);
  if (version != kWq1Version) {
    return fail(err, r.offset + kRecordHeader, "BOF version is " + hex16(version) + ", not 0x5120");
  }
  return true;
}

// The range is stored in `out` before it is judged, so after a refusal the caller still sees the
// values the file gave.
bool check_dimensions(const Record& r, Sheet& out, DecodeError& err) {
  if (r.opcode != kDimensionsOpcode) {
    return fail(err, r.offset, "second record is " + describe(r.opcode) + ", not DIMENSIONS");
  }
  if (!check_length(r, 8, err)) return false;
  out.beg_col = s16(r.body, 0);
  out.beg_row = s16(r.body, 2);
  out.end_col = s16(r.body, 4);
  out.end_row = s16(r.body, 6);
  // Neither start may be negative and neither end may come before its start, so the ends cannot be
  // negative either. A range of one cell, with equal ends, passes.
  if (out.beg_col < 0 || out.beg_row < 0 || out.end_col < out.beg_col ||
      out.end_row < out.beg_row) {
    return fail(err, r.offset + kRecordHeader,
                "DIMENSIONS range columns " + std::to_string(out.beg_col) + " to " +
                    std::to_string(out.end_col) + ", rows " + std::to_string(out.beg_row) + " to " +
                    std::to_string(out.end_row) + " is inverted or negative");
  }
  return true;
}

// A cell record of the three kinds keldy writes, its label in the length-byte layout.
bool check_cell(const Record& r, Cell& cell, DecodeError& err) {
  // Other record kinds are refused here by opcode, before any of their fields are decoded as a
  // cell.
  if (r.opcode != kIntegerOpcode && r.opcode != kNumberOpcode && r.opcode != kLabelOpcode)
    return fail(err, r.offset, "unexpected record " + describe(r.opcode) + " among the cells");
  if (!decode_cell(r, cell, err)) return false;
  if (cell.kind != CellKind::Label) return true;
  const auto& b = r.body;
  if (const auto p = b[5]; p != '\'' && p != '"' && p != '^' && p != '\\') {
    return fail(err, r.offset + kRecordHeader + 5,
                "LABEL prefix is byte " + std::to_string(b[5]) + ", not one of ' \" ^ \\");
  }
  // The body has the prefix at byte 5, the length at byte 6 and the text from byte 7, so a label
  // of 3 characters needs a body of exactly 10 bytes.
  const std::size_t n = b[6];
  if (b.size() != 7 + n) {
    return fail(err, r.offset + kRecordHeader + 6,
                "LABEL text length is " + std::to_string(n) + " but the record holds " +
                    count(b.size() - 7, "byte") + " of text");
  }
  for (std::size_t i = 7; i < b.size(); ++i) {
    if (b[i] == 0) return fail(err, r.offset + kRecordHeader + i, "LABEL text holds a zero byte");
  }
  return true;
}

// Tests the dimensions, then the limits of the sheet, then whether the place is free. The second
// test is needed because the dimensions come from the file and were checked only for order and
// sign. `take` also marks the place as used, so this must run once per cell.
bool check_place(const Record& r, const Cell& cell, const Sheet& range, Places& places,
                 DecodeError& err) {
  if (cell.column < range.beg_col || cell.column > range.end_col || cell.row < range.beg_row ||
      cell.row > range.end_row) {
    return fail(err, r.offset,
                std::string(record_name(r.opcode)) + " cell at column " +
                    std::to_string(cell.column) + ", row " + std::to_string(cell.row) +
                    " lies outside the dimensions");
  }
  if (!Places::inside(cell.column, cell.row)) return fail(err, r.offset, outside_the_sheet(cell));
  if (!places.take(cell.column, cell.row)) {
    return fail(err, r.offset,
                "second cell at column " + std::to_string(cell.column) + ", row " +
                    std::to_string(cell.row));
  }
  return true;
}

// Four zero bytes after END, and nothing after them.
bool check_trailer(RecordStream& stream, DecodeError& err) {
  const std::uint64_t trailer = stream.offset();
  const std::span<const std::uint8_t> ahead = stream.peek(kEndTrailer);
  // A failed read can also leave fewer bytes than asked for, so it is told apart here before a
  // short trailer is blamed on the file.
  if (stream.read_error() != 0) return err = unreadable(stream), false;
  // Content is tested before length: a trailer of 00 01 is reported as a non-zero byte at its
  // second position, not as too short.
  for (std::size_t i = 0; i < ahead.size(); ++i) {
    if (ahead[i] != 0) return fail(err, trailer + i, "END is followed by a non-zero byte");
  }
  if (ahead.size() < kEndTrailer) {
    return fail(err, trailer + ahead.size(),
                "file ends " + count(ahead.size(), "byte") + " after END, 4 zero bytes expected");
  }
  // Peeking consumed nothing, so the count includes the four trailer bytes. With 6 bytes left, 2
  // are reported as extra, starting just after the trailer.
  const std::optional<std::uint64_t> left = stream.count_rest();
  if (!left) return err = unreadable(stream), false;
  if (*left > kEndTrailer) {
    return fail(err, trailer + kEndTrailer,
                count(*left - kEndTrailer, "byte") + " after the end of the worksheet");
  }
  return true;
}

// The records from `r` on, after the cells: the column widths, COLW1 records of columns
// within the dimensions in rising order, each wider than a reader's default and at most
// kMaxWidth characters, then END.
bool check_widths_end(RecordStream& stream, Record& r, const Sheet& range, DecodeError& err) {
  // Starting at -1 lets column 0 pass the rising-order test, and still being -1 after the loop
  // means that no COLW1 record was seen, which selects the wording of the last error.
  int last = -1;
  while (r.opcode == kColumnWidthOpcode) {
    if (!check_length(r, 3, err)) return false;
    const int column = u16(r.body, 0), width = r.body[2];
    // Comparing with `<=` refuses a repeated column as well as one that goes backwards.
    if (column < range.beg_col || column > range.end_col || column <= last) {
      return fail(err, r.offset + kRecordHeader,
                  "COLW1 of column " + std::to_string(column) +
                      (column <= last ? " after that of column " + std::to_string(last)
                                      : std::string(" outside the dimensions")));
    }
    if (width <= kDefaultWidth || width > kMaxWidth) {
      return fail(err, r.offset + kRecordHeader + 2,
                  "COLW1 width " + std::to_string(width) + " is not " +
                      std::to_string(kDefaultWidth + 1) + " to " + std::to_string(kMaxWidth));
    }
    last = column;
    // This overwrites `r`, so the column is saved in `last` first. On a fault `err` is left as the
    // stream set it.
    const RecordStream::Next got = stream.next(r, err);
    if (got == RecordStream::Next::Fault) return false;
    if (got == RecordStream::Next::End)
      return fail(err, stream.offset(), "file ends without an END record");
  }
  if (r.opcode != kEndOpcode)
    return fail(err, r.offset,
                "unexpected record " + describe(r.opcode) +
                    (last < 0 ? " where END follows" : " after the COLW1 records"));
  return check_length(r, 0, err) && check_trailer(stream, err);
}

// The two records that follow the cells of a worksheet of fewer than two cells, the
// first of them `r`: CALCMODE automatic (255) and CALCORDER natural (0), then the widths
// and END.
bool check_few_cells_end(RecordStream& stream, Record& r, const Sheet& range, DecodeError& err) {
  // Each round checks the record already in `r` and then reads the next, so after the loop `r`
  // holds the record that follows CALCORDER, as check_widths_end expects.
  for (const auto& [opcode, value] : {std::pair{kCalcModeOpcode, 0xFF}, {kCalcOrderOpcode, 0}}) {
    if (r.opcode != opcode) {
      return fail(err, r.offset,
                  describe(r.opcode) + " where " + describe(opcode) +
                      " follows the cells of a worksheet of fewer than two");
    }
    if (!check_length(r, 1, err)) return false;
    if (r.body[0] != value) {
      return fail(err, r.offset + kRecordHeader,
                  describe(opcode) + " holds " + std::to_string(r.body[0]) + ", not " +
                      std::to_string(value));
    }
    const RecordStream::Next got = stream.next(r, err);
    if (got == RecordStream::Next::Fault) return false;
    if (got == RecordStream::Next::End)
      return fail(err, stream.offset(), "file ends without an END record");
  }
  if (r.opcode != kEndOpcode && r.opcode != kColumnWidthOpcode)
    return fail(err, r.offset, describe(r.opcode) + " where END follows CALCORDER");
  return check_widths_end(stream, r, range, err);
}

}  // namespace

// Reads the two header records, then loops over the cells until a closing record hands the rest to
// one of the helpers, whose result is final. Each cell is passed on as soon as its own checks
// succeed, so `on_cell` may already have received cells when a later error makes the result false.
bool check_strictly(RecordStream& stream, Sheet& range, const std::function<void(Cell&&)>& on_cell,
                    DecodeError& err) {
  Record r;
  using Next = RecordStream::Next;
  // A stream that ends, or breaks, before the record a rule wants.
  const auto missing = [&](Next got, std::string what) {
    // A fault keeps the error the stream reported; only a plain end of the stream gets the message
    // given here.
    return got == Next::Fault ? false : fail(err, stream.offset(), std::move(what));
  };
  Next got = stream.next(r, err);
  if (got != Next::Record) return missing(got, "empty file: no BOF record");
  if (!check_bof(r, err)) return false;
  got = stream.next(r, err);
  if (got != Next::Record) return missing(got, "file ends after BOF: no DIMENSIONS record");
  if (!check_dimensions(r, range, err)) return false;

  Places places;
  std::uint64_t cells = 0;
  while ((got = stream.next(r, err)) == Next::Record) {
    if (r.opcode == kEndOpcode) return check_length(r, 0, err) && check_trailer(stream, err);
    // With two or more cells, CALCMODE falls through to check_cell and is refused as an unexpected
    // record. END and COLW1 are accepted after any number of cells, even none.
    if (r.opcode == kCalcModeOpcode && cells < 2) return check_few_cells_end(stream, r, range, err);
    if (r.opcode == kColumnWidthOpcode) return check_widths_end(stream, r, range, err);
    Cell cell;
    if (!check_cell(r, cell, err) || !check_place(r, cell, range, places, err)) return false;
    on_cell(std::move(cell));
    ++cells;
  }
  // The loop also stops on a fault, so the reason is sorted out here.
  return missing(got, "file ends without an END record");
}

// `out` is cleared first, so nothing of an earlier result survives. On failure it still receives
// the cells accepted before the error, and callers must go by the returned value.
bool decode(std::span<const std::uint8_t> bytes, Sheet& out, DecodeError& err) {
  out = Sheet{};
  MemorySource source(bytes);
  RecordStream stream(source);
  std::vector<Cell> cells;
  const bool ok = check_strictly(
      stream, out, [&](Cell&& cell) { cells.push_back(std::move(cell)); }, err);
  out.cells = std::move(cells);
  return ok;
}

}  // namespace keldy::worksheet
