// The WQ1 records keldy writes, one encoder per layout, and the frame around the cells.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/byte_scan.h"
#include "numbers/forms.h"
#include "numbers/reading.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"
#include "run/writer.h"
#include "worksheet/format.h"

namespace keldy::worksheet {

static_assert(std::numeric_limits<double>::is_iec559, "NUMBER cells hold IEEE doubles");

/// Record builder: puts N bytes at `out`, every number low byte first. A layout runs
/// the same way every time, so its count is checked once, at compile time, in the
/// static_assert below: there a byte too many throws, and so does done() after too
/// few. At run time the builder is plain stores, put millions of times.
template <std::size_t N>
class LittleEndian {
 public:
  explicit constexpr LittleEndian(std::uint8_t* out) : out_(out) {}
  constexpr LittleEndian& u8(std::uint8_t v) {
    put(v);
    return *this;
  }
  constexpr LittleEndian& u16(std::uint16_t v) {
    put(v);
    put(v >> 8u);
    return *this;
  }
  constexpr LittleEndian& u64(std::uint64_t v) {
    return u16(static_cast<std::uint16_t>(v))
        .u16(static_cast<std::uint16_t>(v >> 16))
        .u16(static_cast<std::uint16_t>(v >> 32))
        .u16(static_cast<std::uint16_t>(v >> 48));
  }
  constexpr void done() const {
    if (std::is_constant_evaluated() && at_ != N) throw std::logic_error("record size");
  }

 private:
  constexpr void put(unsigned v) {
    if (std::is_constant_evaluated() && at_ == N) throw std::logic_error("record size");
    out_[at_++] = static_cast<std::uint8_t>(v);
  }
  std::uint8_t* out_;
  std::size_t at_ = 0;
};

using numbers::kCellFormat;                         ///< protected, the default display format
inline constexpr std::uint8_t kLabelPrefix = 0x27;  ///< the apostrophe: left aligned
using keldy::kMaxLabel;  ///< the most bytes a label holds, for every room

inline constexpr std::array<std::uint8_t, 6> BOF{kBofOpcode & 0xFF,  kBofOpcode >> 8, 2, 0,
                                                 kWq1Version & 0xFF, kWq1Version >> 8};
inline constexpr std::array<std::int16_t, 4> END{kEndOpcode, 0, 0, 0};
/// Recalculation automatic, in the natural order: the records that a worksheet of fewer
/// than two cells holds after them (see write_cells), each its opcode, length and byte.
inline constexpr std::array<std::uint8_t, 10> kFewCellsRecords{kCalcModeOpcode,  0, 1, 0, 0xFF,
                                                               kCalcOrderOpcode, 0, 1, 0, 0x00};

/// The characters shown of each column's widest cell (see shown_width in typing.h).
using ColumnWidths = std::array<std::uint16_t, kMaxCol + 1>;
/// The width a reader gives a column of no width of its own, in characters: a column is
/// measured only where it is wider, and never given a narrower width. LibreOffice Calc
/// opens such a column 1.0555 inches wide and makes a width of n characters n times
/// 0.0729 inches: 14 characters would be narrower.
inline constexpr std::uint16_t kDefaultWidth = 14;
/// The widest column keldy writes, in characters.
inline constexpr std::uint16_t kMaxWidth = 60;

struct Dimensions {  // the DIMENSIONS record
  std::int16_t code, length, beg_col, beg_row, end_col, end_row;
};
struct IntegerCell {  // the INTEGER record
  std::uint16_t code, length;
  std::uint8_t format;
  std::uint16_t column, row;
  std::int16_t value;
};
struct NumberCell {  // the NUMBER record
  std::uint16_t code, length;
  std::uint8_t format;
  std::uint16_t column, row;
  double value;
};
struct ColumnWidth {  // the COLW1 record: a column's width in characters
  std::uint16_t code, length;
  std::uint16_t column;
  std::uint8_t width;
};
struct LabelCell {  // the LABEL record, up to the text's length; the text follows
  std::uint16_t code, length;
  std::uint8_t format;
  std::uint16_t column, row;
  std::uint8_t prefix;
  std::uint8_t text_length;  ///< bytes of text, 0 to kMaxLabel
};

// Each layout once, field by field. The records are built straight into the output
// buffer, which spares a copy per cell.
constexpr void lay_out(LittleEndian<12> b, const Dimensions& r) {
  auto u = [](std::int16_t v) { return std::bit_cast<std::uint16_t>(v); };
  b.u16(u(r.code))
      .u16(u(r.length))
      .u16(u(r.beg_col))
      .u16(u(r.beg_row))
      .u16(u(r.end_col))
      .u16(u(r.end_row))
      .done();
}
[[gnu::always_inline]] constexpr void lay_out(LittleEndian<11> b, const IntegerCell& r) {
  b.u16(r.code)
      .u16(r.length)
      .u8(r.format)
      .u16(r.column)
      .u16(r.row)
      .u16(std::bit_cast<std::uint16_t>(r.value))
      .done();
}
[[gnu::always_inline]] constexpr void lay_out(LittleEndian<17> b, const NumberCell& r) {
  b.u16(r.code)
      .u16(r.length)
      .u8(r.format)
      .u16(r.column)
      .u16(r.row)
      .u64(std::bit_cast<std::uint64_t>(r.value))
      .done();
}
[[gnu::always_inline]] constexpr void lay_out(LittleEndian<11> b, const LabelCell& r) {
  b.u16(r.code)
      .u16(r.length)
      .u8(r.format)
      .u16(r.column)
      .u16(r.row)
      .u8(r.prefix)
      .u8(r.text_length)
      .done();
}
constexpr void lay_out(LittleEndian<7> b, const ColumnWidth& r) {
  b.u16(r.code).u16(r.length).u16(r.column).u8(r.width).done();
}
constexpr void lay_out(LittleEndian<8> b, const std::array<std::int16_t, 4>& end) {
  auto u = [](std::int16_t v) { return std::bit_cast<std::uint16_t>(v); };
  b.u16(u(end[0])).u16(u(end[1])).u16(u(end[2])).u16(u(end[3])).done();
}

/// The record's bytes; N must be the size of its layout.
template <std::size_t N, typename Record>
constexpr std::array<std::uint8_t, N> encoded(const Record& r) {
  std::array<std::uint8_t, N> bytes{};
  lay_out(LittleEndian<N>(bytes.data()), r);
  return bytes;
}
// Each size checked once, at compile time: a wrong N throws here.
static_assert(encoded<12>(Dimensions{}).size() == 12 && encoded<11>(IntegerCell{}).size() == 11 &&
              encoded<17>(NumberCell{}).size() == 17 && encoded<11>(LabelCell{}).size() == 11 &&
              encoded<7>(ColumnWidth{}).size() == 7 && encoded<8>(END).size() == 8);

/// The longest record: a label of kMaxLabel bytes. Every writer of the worksheet holds
/// at least this much, so each record is built in its buffer in one piece.
inline constexpr std::size_t kLongestRecord = 11 + kMaxLabel;

/// Builds the record in the output buffer.
template <std::size_t N, typename Record>
[[gnu::always_inline]] inline void put_record(Writer& out, const Record& r) {
  lay_out(LittleEndian<N>(out.room(N)), r);
}

// The cell operations, here to be inlined into the cell pass, which calls them millions
// of times: each fills its record in full and appends it to `out`.
[[gnu::always_inline]] inline void put_integer(Writer& out, std::uint16_t column, std::uint16_t row,
                                               std::int16_t value,
                                               std::uint8_t format = kCellFormat) {
  const IntegerCell cell{.code = kIntegerOpcode,
                         .length = 7,
                         .format = format,
                         .column = column,
                         .row = row,
                         .value = value};
  put_record<11>(out, cell);
}

[[gnu::always_inline]] inline void put_number(Writer& out, std::uint16_t column, std::uint16_t row,
                                              double value, std::uint8_t format = kCellFormat) {
  const NumberCell cell{.code = kNumberOpcode,
                        .length = 13,
                        .format = format,
                        .column = column,
                        .row = row,
                        .value = value};
  put_record<17>(out, cell);
}

/// `text` holds at most kMaxLabel bytes. The text follows its length byte and ends the
/// record: no zero byte closes it, as in every worksheet the spreadsheet programs write
/// and read.
[[gnu::always_inline]] inline void put_label(Writer& out, std::uint16_t column, std::uint16_t row,
                                             std::string_view text) {
  const LabelCell cell{.code = kLabelOpcode,
                       .length = static_cast<std::uint16_t>(text.size() + 7),
                       .format = kCellFormat,
                       .column = column,
                       .row = row,
                       .prefix = kLabelPrefix,
                       .text_length = static_cast<std::uint8_t>(text.size())};
  // The fields and the text as one block.
  std::uint8_t* at = out.room(11 + text.size());
  lay_out(LittleEndian<11>(at), cell);
  if (!text.empty()) std::memcpy(at + 11, text.data(), text.size());
}

/// The three cells of a short word, in the order of their opcodes (kIntegerOpcode + kind).
using numbers::ShortCell;
static_assert(kNumberOpcode == kIntegerOpcode + 1 && kLabelOpcode == kIntegerOpcode + 2);

/// The record of a word of at most 15 bytes, `text`, readable for 16 bytes from its
/// start: an INTEGER record of `integer`, a NUMBER of `number` or a LABEL of `text`, as
/// put_integer, put_number and put_label build them, but chosen by `kind` without a
/// branch. The cell pass types millions of words whose kinds follow no pattern that a
/// branch could learn: each layout's fields lie at the same places, so the three records
/// are built at once and the one of `kind` kept. The 32 bytes from the record's start are
/// written: those past it are the next record's room.
[[gnu::always_inline]] inline void put_short_cell(Writer& out, ShortCell kind, std::uint16_t column,
                                                  std::uint16_t row, std::int16_t integer,
                                                  double number, const char* text,
                                                  std::size_t len) {
  const auto k = static_cast<unsigned>(kind);
  // The payloads from byte 9: the value, or the prefix, the text's length and the text.
  const std::uint64_t payloads[3] = {
      std::bit_cast<std::uint16_t>(integer), std::bit_cast<std::uint64_t>(number),
      kLabelPrefix | std::uint64_t{len} << 8u | bytes::load8(text) << 16u};
  const std::uint64_t lengths[3] = {7, 13, len + 7};
  const std::uint64_t length = lengths[k];
  const std::uint64_t head = (kIntegerOpcode + k) | length << 16u |
                             std::uint64_t{kCellFormat} << 32u | std::uint64_t{column} << 40u |
                             std::uint64_t{row & 0xFFu} << 56u;
  char* const at = reinterpret_cast<char*>(out.spare(32));
  bytes::store8(at + 11, bytes::load8(text));
  bytes::store8(at + 19, bytes::load8(text + 8));
  bytes::store8(at, head);
  at[8] = static_cast<char>(row >> 8u);
  bytes::store8(at + 9, payloads[k]);
  out.advance(length + 4);
}

/// Creates the unfinished worksheet for `outfile` and writes BOF and DIMENSIONS, from
/// end_col and end_row, to it; the file stays open with its owner until it is put in
/// place.
void write_frame(const std::string& outfile, const RunState& run, Scratch& scratch,
                 platform::System& sys);

/// Appends END to the open unfinished worksheet `sheet` of `outfile`: the worksheet is
/// complete, and waits to be put in place. With `widths`, a COLW1 record comes before it
/// for each column wider than kDefaultWidth, its width that of the column, at most
/// kMaxWidth.
void write_end(const std::string& outfile, const platform::File& sheet, platform::System& sys,
               const ColumnWidths* widths = nullptr);

}  // namespace keldy::worksheet
