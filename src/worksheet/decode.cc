// Reading a WQ1 worksheet back, strictly: anything keldy would never write is an error.
#include "worksheet/decode.h"

#include <unordered_set>
#include <utility>

#include "worksheet/fields.h"

namespace keldy::worksheet {

namespace {

constexpr std::uint16_t kBof = 0, kEnd = 1, kDimensions = 6;
constexpr std::uint16_t kInteger = 13, kNumber = 14, kLabel = 15;
constexpr std::size_t kHeader = 4;  // opcode and body length
constexpr std::size_t kEndTrailer = 4;

bool fail(DecodeError& err, std::size_t offset, std::string what) {
  err = DecodeError{offset, std::move(what)};
  return false;
}

// "INTEGER" for a known kind, "opcode 16 (0x0010)" for any other.
std::string describe(std::uint16_t opcode) { return describe_opcode(opcode, record_name(opcode)); }

bool check_length(const Record& r, std::size_t want, DecodeError& err) {
  if (r.body.size() == want) return true;
  return fail(err, r.offset,
              std::string(record_name(r.opcode)) + " record has a body of " +
                  count(r.body.size(), "byte") + ", not " + std::to_string(want));
}

bool check_bof(const Record& r, DecodeError& err) {
  if (r.opcode != kBof)
    return fail(err, r.offset, "first record is " + describe(r.opcode) + ", not BOF");
  if (!check_length(r, 2, err)) return false;
  const std::uint16_t version = u16(r.body, 0);
  if (version != 0x5120) {
    return fail(err, r.offset + kHeader, "BOF version is " + hex16(version) + ", not 0x5120");
  }
  return true;
}

bool check_dimensions(const Record& r, Sheet& out, DecodeError& err) {
  if (r.opcode != kDimensions) {
    return fail(err, r.offset, "second record is " + describe(r.opcode) + ", not DIMENSIONS");
  }
  if (!check_length(r, 8, err)) return false;
  out.beg_col = s16(r.body, 0);
  out.beg_row = s16(r.body, 2);
  out.end_col = s16(r.body, 4);
  out.end_row = s16(r.body, 6);
  if (out.beg_col < 0 || out.beg_row < 0 || out.end_col < out.beg_col ||
      out.end_row < out.beg_row) {
    return fail(err, r.offset + kHeader,
                "DIMENSIONS range columns " + std::to_string(out.beg_col) + " to " +
                    std::to_string(out.end_col) + ", rows " + std::to_string(out.beg_row) + " to " +
                    std::to_string(out.end_row) + " is inverted or negative");
  }
  return true;
}

// Body layout shared by the three cell kinds: format byte, column, row, then the value.
bool decode_cell(const Record& r, Cell& cell, DecodeError& err) {
  const auto& b = r.body;
  switch (r.opcode) {
    case kInteger:
      if (!check_length(r, 7, err)) return false;
      cell.kind = CellKind::Integer;
      cell.integer = s16(b, 5);
      break;
    case kNumber:
      if (!check_length(r, 13, err)) return false;
      cell.kind = CellKind::Number;
      cell.number = f64(b, 5);
      break;
    case kLabel: {
      // Prefix, the text's length, then the text, which ends the record.
      if (b.size() < 7) {
        return fail(
            err, r.offset,
            "LABEL record has a body of " + count(b.size(), "byte") + ", at least 7 needed");
      }
      if (const char p = static_cast<char>(b[5]); p != '\'' && p != '"' && p != '^' && p != '\\') {
        return fail(err, r.offset + kHeader + 5,
                    "LABEL prefix is byte " + std::to_string(b[5]) + ", not one of ' \" ^ \\");
      }
      const std::size_t n = b[6];
      if (b.size() != 7 + n) {
        return fail(err, r.offset + kHeader + 6,
                    "LABEL text length is " + std::to_string(n) + " but the record holds " +
                        count(b.size() - 7, "byte") + " of text");
      }
      for (std::size_t i = 7; i < b.size(); ++i) {
        if (b[i] == 0) return fail(err, r.offset + kHeader + i, "LABEL text holds a zero byte");
      }
      cell.kind = CellKind::Label;
      cell.prefix = static_cast<char>(b[5]);
      cell.text.assign(b.begin() + 7, b.end());
      break;
    }
    default:
      return fail(err, r.offset, "unexpected record " + describe(r.opcode) + " among the cells");
  }
  cell.format = b[0];
  cell.column = u16(b, 1);
  cell.row = u16(b, 3);
  return true;
}

bool check_end(const Record& r, std::span<const std::uint8_t> bytes, DecodeError& err) {
  if (!check_length(r, 0, err)) return false;
  const std::size_t trailer = r.offset + kHeader;
  const std::size_t left = bytes.size() - trailer;
  for (std::size_t i = 0; i < kEndTrailer && i < left; ++i) {
    if (bytes[trailer + i] != 0)
      return fail(err, trailer + i, "END is followed by a non-zero byte");
  }
  if (left < kEndTrailer) {
    return fail(err, bytes.size(),
                "file ends " + count(left, "byte") + " after END, 4 zero bytes expected");
  }
  if (left > kEndTrailer) {
    return fail(err, trailer + kEndTrailer,
                count(left - kEndTrailer, "byte") + " after the end of the worksheet");
  }
  return true;
}

}  // namespace

std::string_view record_name(std::uint16_t opcode) {
  switch (opcode) {
    case kBof:
      return "BOF";
    case kEnd:
      return "END";
    case kDimensions:
      return "DIMENSIONS";
    case kInteger:
      return "INTEGER";
    case kNumber:
      return "NUMBER";
    case kLabel:
      return "LABEL";
    default:
      return "";
  }
}

bool split_records(std::span<const std::uint8_t> bytes, std::vector<Record>& out,
                   DecodeError& err) {
  out.clear();
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Frame f = frame_at(bytes, at, record_name);
    if (!f.broken.empty()) return fail(err, at, f.broken);
    const std::uint16_t opcode = f.opcode;
    const std::size_t length = f.length;
    const auto body = bytes.subspan(at + kHeader, length);
    out.push_back(Record{at, opcode, {body.begin(), body.end()}});
    at += kHeader + length;
    if (opcode == kEnd) break;
  }
  return true;
}

bool decode(std::span<const std::uint8_t> bytes, Sheet& out, DecodeError& err) {
  out = Sheet{};
  std::vector<Record> records;
  DecodeError broken;
  const bool framed = split_records(bytes, records, broken);
  // The records before a break are checked first, so the earliest fault is the one reported.
  const auto cut_short = [&](std::size_t offset, std::string what) {
    return framed ? fail(err, offset, std::move(what)) : fail(err, broken.offset, broken.what);
  };

  if (records.empty()) return cut_short(0, "empty file: no BOF record");
  if (!check_bof(records[0], err)) return false;
  if (records.size() < 2)
    return cut_short(bytes.size(), "file ends after BOF: no DIMENSIONS record");
  if (!check_dimensions(records[1], out, err)) return false;

  std::unordered_set<std::uint32_t> taken;
  for (std::size_t i = 2; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.opcode == kEnd) return check_end(r, bytes, err);
    Cell cell;
    if (!decode_cell(r, cell, err)) return false;
    if (cell.column < out.beg_col || cell.column > out.end_col || cell.row < out.beg_row ||
        cell.row > out.end_row) {
      return fail(err, r.offset,
                  std::string(record_name(r.opcode)) + " cell at column " +
                      std::to_string(cell.column) + ", row " + std::to_string(cell.row) +
                      " lies outside the dimensions");
    }
    if (!taken.insert(static_cast<std::uint32_t>(cell.column) << 16u | cell.row).second) {
      return fail(err, r.offset,
                  "second cell at column " + std::to_string(cell.column) + ", row " +
                      std::to_string(cell.row));
    }
    out.cells.push_back(std::move(cell));
  }
  return cut_short(bytes.size(), "file ends without an END record");
}

}  // namespace keldy::worksheet
