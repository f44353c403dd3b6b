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

#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"
#include "run/writer.h"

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

inline constexpr std::uint8_t kCellFormat = 0xFF;   ///< protected, the default display format
inline constexpr std::uint8_t kLabelPrefix = 0x27;  ///< the apostrophe: left aligned
inline constexpr std::size_t kMaxLabel = 253;

inline constexpr std::array<std::uint8_t, 6> BOF{0x00, 0x00, 0x02, 0x00, 0x20, 0x51};
inline constexpr std::array<std::int16_t, 4> END{1, 0, 0, 0};

struct HEADER1 {  // DIMENSIONS
  std::int16_t CODE, LENGTH, beg_col, beg_row, end_col, end_row;
};
struct DATA3 {  // INTEGER
  std::uint16_t i_code, i_rec_len;
  std::uint8_t i_cell_fmt;
  std::uint16_t i_col, i_row;
  std::int16_t i_data;
};
struct DATA2 {  // NUMBER
  std::uint16_t n_code, n_rec_len;
  std::uint8_t n_cell_fmt;
  std::uint16_t n_col, n_row;
  double n_data;
};
struct DATA1 {  // LABEL, up to the text's length; the text follows
  std::uint16_t l_code, l_rec_len;
  std::uint8_t l_cell_fmt;
  std::uint16_t l_col, l_row;
  std::uint8_t l_prefix;
  std::uint8_t l_length;  ///< bytes of text, 0 to kMaxLabel
};

// Each layout once, field by field. encode() builds from it into an array; the cell
// operations build straight into the output buffer, which spares a copy per cell.
constexpr void lay_out(LittleEndian<12> b, const HEADER1& r) {
  auto u = [](std::int16_t v) { return std::bit_cast<std::uint16_t>(v); };
  b.u16(u(r.CODE))
      .u16(u(r.LENGTH))
      .u16(u(r.beg_col))
      .u16(u(r.beg_row))
      .u16(u(r.end_col))
      .u16(u(r.end_row))
      .done();
}
constexpr void lay_out(LittleEndian<11> b, const DATA3& r) {
  b.u16(r.i_code)
      .u16(r.i_rec_len)
      .u8(r.i_cell_fmt)
      .u16(r.i_col)
      .u16(r.i_row)
      .u16(std::bit_cast<std::uint16_t>(r.i_data))
      .done();
}
constexpr void lay_out(LittleEndian<17> b, const DATA2& r) {
  b.u16(r.n_code)
      .u16(r.n_rec_len)
      .u8(r.n_cell_fmt)
      .u16(r.n_col)
      .u16(r.n_row)
      .u64(std::bit_cast<std::uint64_t>(r.n_data))
      .done();
}
constexpr void lay_out(LittleEndian<11> b, const DATA1& r) {
  b.u16(r.l_code)
      .u16(r.l_rec_len)
      .u8(r.l_cell_fmt)
      .u16(r.l_col)
      .u16(r.l_row)
      .u8(r.l_prefix)
      .u8(r.l_length)
      .done();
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
constexpr std::array<std::uint8_t, 12> encode(const HEADER1& r) { return encoded<12>(r); }
constexpr std::array<std::uint8_t, 11> encode(const DATA3& r) { return encoded<11>(r); }
constexpr std::array<std::uint8_t, 17> encode(const DATA2& r) { return encoded<17>(r); }
constexpr std::array<std::uint8_t, 11> encode(const DATA1& r) { return encoded<11>(r); }
constexpr std::array<std::uint8_t, 8> encode(const std::array<std::int16_t, 4>& end) {
  return encoded<8>(end);
}
static_assert(encode(HEADER1{}).size() == 12 && encode(DATA3{}).size() == 11 &&
              encode(DATA2{}).size() == 17 && encode(DATA1{}).size() == 11 &&
              encode(END).size() == 8);

/// Builds the record in the output buffer when it fits there, else puts its bytes.
template <std::size_t N, typename Record>
void put_record(Writer& out, const Record& r) {
  if (std::uint8_t* at = out.room(N)) {
    lay_out(LittleEndian<N>(at), r);
  } else {
    out.put(encoded<N>(r));
  }
}

// The cell operations, here to be inlined into the cell pass, which calls them millions
// of times: each fills its record in full and appends it to `out`.
[[gnu::always_inline]] inline void put_integer(Writer& out, std::uint16_t column, std::uint16_t row,
                                               std::int16_t value) {
  const DATA3 INTEGER{.i_code = 13,
                      .i_rec_len = 7,
                      .i_cell_fmt = kCellFormat,
                      .i_col = column,
                      .i_row = row,
                      .i_data = value};
  put_record<11>(out, INTEGER);
}

[[gnu::always_inline]] inline void put_number(Writer& out, std::uint16_t column, std::uint16_t row,
                                              double value) {
  const DATA2 NUMBER{.n_code = 14,
                     .n_rec_len = 13,
                     .n_cell_fmt = kCellFormat,
                     .n_col = column,
                     .n_row = row,
                     .n_data = value};
  put_record<17>(out, NUMBER);
}

/// `text` holds at most kMaxLabel bytes. The text follows its length byte and ends the
/// record: no zero byte closes it, as in every worksheet the spreadsheet programs write
/// and read.
[[gnu::always_inline]] inline void put_label(Writer& out, std::uint16_t column, std::uint16_t row,
                                             std::string_view text) {
  const DATA1 LABEL{.l_code = 15,
                    .l_rec_len = static_cast<std::uint16_t>(text.size() + 7),
                    .l_cell_fmt = kCellFormat,
                    .l_col = column,
                    .l_row = row,
                    .l_prefix = kLabelPrefix,
                    .l_length = static_cast<std::uint8_t>(text.size())};
  // The fields and the text as one block when it fits.
  if (std::uint8_t* at = out.room(11 + text.size())) {
    lay_out(LittleEndian<11>(at), LABEL);
    if (!text.empty()) std::memcpy(at + 11, text.data(), text.size());
    return;
  }
  out.put(encode(LABEL));
  out.put(text);
}

/// Creates the unfinished worksheet for `outfile` and writes BOF and DIMENSIONS, from
/// NUMCOLS and NUMROWS, to it; the file stays open with its owner until it is put in
/// place.
void build1(const std::string& outfile, const RunState& run, Scratch& scratch,
            platform::System& sys);

/// Appends END to the open unfinished worksheet `sheet`: the worksheet is complete,
/// and waits to be put in place.
void build2(const platform::File& sheet, platform::System& sys);

}  // namespace keldy::worksheet
