// Reading any WQ1 worksheet. Every length is checked against the bytes that hold it
// before a field is read, so no file makes the reader look past its buffer.
#include "wq1dump/reader.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "worksheet/fields.h"

namespace keldy::wq1dump {

namespace {

using worksheet::count, worksheet::f64, worksheet::hex16, worksheet::s16, worksheet::u16;

constexpr std::uint16_t kBof = kBofOpcode, kEnd = 0x01, kDimensions = kDimensionsOpcode;
constexpr std::uint16_t kBlank = 0x0C, kInteger = 0x0D, kNumber = 0x0E, kLabel = 0x0F,
                        kFormula = 0x10;
constexpr std::uint16_t kVersion = 0x5120;
constexpr std::size_t kHeader = 4;       // opcode and body length
constexpr std::size_t kPlace = 5;        // a cell's format byte, column and row
constexpr std::size_t kLabelMin = 7;     // the place, the prefix and one byte: length or zero
constexpr std::size_t kFormulaMin = 15;  // the place, the cached double, the code's length

bool fail(ReadError& err, std::size_t offset, std::string what) {
  err = ReadError{offset, std::move(what)};
  return false;
}

// Which of the two label layouts a LABEL body fits; both for the empty label. Neither
// layout's text holds a zero byte, which is what tells them apart.
bool fits_counted(std::span<const std::uint8_t> b) {
  return b.size() >= kLabelMin && b[6] == b.size() - kLabelMin &&
         std::find(b.begin() + 7, b.end(), 0) == b.end();
}

bool fits_zero_ended(std::span<const std::uint8_t> b) {
  return b.size() >= kLabelMin && b.back() == 0 &&
         std::find(b.begin() + 6, b.end() - 1, 0) == b.end() - 1;
}

bool check_length(const Record& r, std::size_t want, ReadError& err) {
  if (r.body.size() == want) return true;
  return fail(err, r.offset,
              std::string(record_name(r.opcode)) + " record has a body of " +
                  count(r.body.size(), "byte") + ", not " + std::to_string(want));
}

bool check_at_least(const Record& r, std::size_t want, ReadError& err) {
  if (r.body.size() >= want) return true;
  return fail(err, r.offset,
              std::string(record_name(r.opcode)) + " record has a body of " +
                  count(r.body.size(), "byte") + ", at least " + std::to_string(want) + " needed");
}

// A cell record's value; a label's text waits for the file's layout.
bool decode_cell(const Record& r, Cell& cell, ReadError& err) {
  const auto b = r.body;
  switch (r.opcode) {
    case kBlank:
      if (!check_length(r, kPlace, err)) return false;
      cell.kind = CellKind::Blank;
      break;
    case kInteger:
      if (!check_length(r, kPlace + 2, err)) return false;
      cell.kind = CellKind::Integer;
      cell.integer = s16(b, kPlace);
      break;
    case kNumber:
      if (!check_length(r, kPlace + 8, err)) return false;
      cell.kind = CellKind::Number;
      cell.number = f64(b, kPlace);
      break;
    case kLabel:
      if (!check_at_least(r, kLabelMin, err)) return false;
      cell.kind = CellKind::Label;
      cell.prefix = b[5];
      break;
    case kFormula: {
      if (!check_at_least(r, kFormulaMin, err)) return false;
      const std::size_t code = u16(b, 13);
      if (b.size() - kFormulaMin != code) {
        return fail(err, r.offset + kHeader + 13,
                    "FORMULA code length is " + std::to_string(code) + " but the record holds " +
                        count(b.size() - kFormulaMin, "byte") + " of code");
      }
      cell.kind = CellKind::Formula;
      cell.number = f64(b, kPlace);
      break;
    }
    default:
      return false;  // not a cell
  }
  cell.offset = r.offset;
  cell.format = b[0];
  cell.column = u16(b, 1);
  cell.row = u16(b, 3);
  return true;
}

bool is_cell(std::uint16_t opcode) { return opcode >= kBlank && opcode <= kFormula; }

// The first record, before anything else is trusted: a file of other bytes is no WQ1 file.
bool check_bof(std::span<const std::uint8_t> bytes, ReadError& err) {
  if (bytes.empty()) return fail(err, 0, "empty file: no BOF record");
  if (bytes.size() < kHeader)
    return fail(err, 0, "not a WQ1 file: " + count(bytes.size(), "byte") + ", no whole record");
  const std::uint16_t opcode = u16(bytes, 0);
  if (opcode != kBof)
    return fail(err, 0, "not a WQ1 file: first record is " + describe(opcode) + ", not BOF");
  if (u16(bytes, 2) != 2) {
    return fail(err, 0, "BOF record has a body of " + count(u16(bytes, 2), "byte") + ", not 2");
  }
  if (bytes.size() < kHeader + 2) return fail(err, 0, "BOF record runs past the end of the file");
  if (const std::uint16_t version = u16(bytes, kHeader); version != kVersion) {
    return fail(err, kHeader, "BOF version is " + hex16(version) + ", not 0x5120: not a WQ1 file");
  }
  return true;
}

// Splits the file into records up to and including END.
bool split(std::span<const std::uint8_t> bytes, Book& out, ReadError& err) {
  std::size_t at = 0;
  for (;;) {
    if (at == bytes.size()) return fail(err, at, "file ends without an END record");
    const worksheet::Frame f = worksheet::frame_at(bytes, at, record_name);
    if (!f.broken.empty()) return fail(err, at, f.broken);
    const std::uint16_t opcode = f.opcode;
    const std::size_t length = f.length;
    out.records.push_back(Record{at, opcode, bytes.subspan(at + kHeader, length)});
    at += kHeader + length;
    if (opcode == kEnd) {
      out.after_end = bytes.size() - at;
      return true;
    }
  }
}

// Chooses the file's label layout and fills in each label's text.
bool place_labels(Book& out, ReadError& err) {
  const Record* not_counted = nullptr;
  const Record* not_zero_ended = nullptr;
  for (const Record& r : out.records) {
    if (r.opcode != kLabel) continue;
    const bool counted = fits_counted(r.body), zero_ended = fits_zero_ended(r.body);
    if (!counted && !zero_ended) {
      return fail(err, r.offset,
                  "LABEL record fits neither label layout: its length byte is not the length "
                  "of its text, nor does its text end in a zero byte");
    }
    if (!counted && not_counted == nullptr) not_counted = &r;
    if (!zero_ended && not_zero_ended == nullptr) not_zero_ended = &r;
  }
  if (not_counted != nullptr && not_zero_ended != nullptr) {
    const Record* later = std::max(not_counted, not_zero_ended);
    const Record* earlier = std::min(not_counted, not_zero_ended);
    return fail(
        err, later->offset,
        "labels of both layouts in one file: this LABEL " +
            std::string(later == not_counted ? "ends in a zero byte" : "has a length byte") +
            ", the one at byte " + std::to_string(earlier->offset) + " " +
            (later == not_counted ? "has a length byte" : "ends in a zero byte"));
  }
  out.layout = not_counted == nullptr ? LabelLayout::Counted : LabelLayout::ZeroEnded;
  std::size_t next = 0;
  for (Cell& cell : out.cells) {
    if (cell.kind != CellKind::Label) continue;
    while (out.records[next].offset != cell.offset) ++next;
    const auto b = out.records[next].body;
    if (out.layout == LabelLayout::Counted) {
      cell.text.assign(b.begin() + 7, b.end());
    } else {
      cell.text.assign(b.begin() + 6, b.end() - 1);
    }
  }
  return true;
}

}  // namespace

std::string_view record_name(std::uint16_t opcode) {
  // The record kinds of the format that are common to its worksheet files.
  static constexpr std::string_view kNames[] = {
      "BOF",       "END",    "CALCMODE",  "CALCORDER", "SPLIT",    "SYNC",      "DIMENSIONS",
      "WINDOW1",   "COLW1",  "WINTWO",    "COLW2",     "NAME",     "BLANK",     "INTEGER",
      "NUMBER",    "LABEL",  "FORMULA",   "",          "",         "",          "",
      "",          "",       "",          "TABLE",     "QRANGE",   "PRANGE",    "SRANGE",
      "FRANGE",    "KRANGE", "",          "",          "HRANGE",   "",          "",
      "KRANGE2",   "PROTEC", "FOOTER",    "HEADER",    "SETUP",    "MARGINS",   "LABELFMT",
      "TITLES",    "",       "",          "GRAPH",     "NGRAPH",   "CALCCOUNT", "UNFORMATTED",
      "CURSORW12", "",       "STRING",    "",          "",         "",          "PASSWORD",
      "LOCKED",    "",       "",          "",          "QUERY",    "QUERYNAME", "PRINT",
      "PRINTNAME", "GRAPH2", "GRAPHNAME", "ZOOM",      "SYMSPLIT", "NSROWS",    "NSCOLS",
      "RULER",     "NNAME",  "ACOMM",     "AMACRO",    "PARSE",
  };
  return opcode < std::size(kNames) ? kNames[opcode] : "";
}

Range range_of(const Record& dimensions) {
  const auto b = dimensions.body;
  return Range{s16(b, 0), s16(b, 2), s16(b, 4), s16(b, 6)};
}

std::string describe(std::uint16_t opcode) {
  return worksheet::describe_opcode(opcode, record_name(opcode));
}

bool read(std::span<const std::uint8_t> bytes, Book& out, ReadError& err) {
  out = Book{};
  if (!check_bof(bytes, err) || !split(bytes, out, err)) return false;

  std::unordered_set<std::uint32_t> taken;
  for (const Record& r : out.records) {
    if (r.opcode == kDimensions) {
      if (!check_at_least(r, 8, err)) return false;
      if (!out.dimensions) out.dimensions = range_of(r);
    } else if (r.opcode == kEnd) {
      if (!check_length(r, 0, err)) return false;
    } else if (is_cell(r.opcode)) {
      Cell cell;
      if (!decode_cell(r, cell, err)) return false;
      if (!taken.insert(static_cast<std::uint32_t>(cell.column) << 16u | cell.row).second) {
        return fail(err, r.offset,
                    "second cell at column " + std::to_string(cell.column) + ", row " +
                        std::to_string(cell.row));
      }
      out.cells.push_back(std::move(cell));
    }
  }
  return place_labels(out, err);
}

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
