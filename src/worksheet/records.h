// The WQ1 records keldy writes, one encoder per layout, and the frame around the cells.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "run/writer.h"

namespace keldy::worksheet {

static_assert(std::numeric_limits<double>::is_iec559, "NUMBER cells hold IEEE doubles");

/// Fixed-size record builder: every number low byte first.
template <std::size_t N>
class LittleEndian {
 public:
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
    for (int i = 0; i < 8; ++i) put(static_cast<unsigned>(v >> (8 * i)));
    return *this;
  }
  constexpr std::array<std::uint8_t, N> bytes() const {
    return at_ == N ? buf_ : throw std::logic_error("record size");
  }

 private:
  constexpr void put(unsigned v) { buf_.at(at_++) = static_cast<std::uint8_t>(v); }
  std::array<std::uint8_t, N> buf_{};
  std::size_t at_ = 0;
};

inline constexpr std::uint8_t kCellFormat = 0xFF;  ///< protected, the default display format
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
struct DATA1 {  // LABEL, up to its prefix; the text and a zero byte follow
  std::uint16_t l_code, l_rec_len;
  std::uint8_t l_cell_fmt;
  std::uint16_t l_col, l_row;
  std::uint8_t l_prefix;
};

inline HEADER1 DIMENSIONS{};
inline DATA3 INTEGER{};
inline DATA2 NUMBER{};
inline DATA1 LABEL{};

constexpr std::array<std::uint8_t, 12> encode(const HEADER1& r) {
  auto u = [](std::int16_t v) { return std::bit_cast<std::uint16_t>(v); };
  return LittleEndian<12>{}.u16(u(r.CODE)).u16(u(r.LENGTH)).u16(u(r.beg_col)).u16(u(r.beg_row))
      .u16(u(r.end_col)).u16(u(r.end_row)).bytes();
}
constexpr std::array<std::uint8_t, 11> encode(const DATA3& r) {
  return LittleEndian<11>{}.u16(r.i_code).u16(r.i_rec_len).u8(r.i_cell_fmt).u16(r.i_col)
      .u16(r.i_row).u16(std::bit_cast<std::uint16_t>(r.i_data)).bytes();
}
constexpr std::array<std::uint8_t, 17> encode(const DATA2& r) {
  return LittleEndian<17>{}.u16(r.n_code).u16(r.n_rec_len).u8(r.n_cell_fmt).u16(r.n_col)
      .u16(r.n_row).u64(std::bit_cast<std::uint64_t>(r.n_data)).bytes();
}
constexpr std::array<std::uint8_t, 10> encode(const DATA1& r) {
  return LittleEndian<10>{}.u16(r.l_code).u16(r.l_rec_len).u8(r.l_cell_fmt).u16(r.l_col)
      .u16(r.l_row).u8(r.l_prefix).bytes();
}
constexpr std::array<std::uint8_t, 8> encode(const std::array<std::int16_t, 4>& end) {
  auto u = [](std::int16_t v) { return std::bit_cast<std::uint16_t>(v); };
  return LittleEndian<8>{}.u16(u(end[0])).u16(u(end[1])).u16(u(end[2])).u16(u(end[3])).bytes();
}
static_assert(encode(HEADER1{}).size() == 12 && encode(DATA3{}).size() == 11 &&
              encode(DATA2{}).size() == 17 && encode(DATA1{}).size() == 10 &&
              encode(END).size() == 8);

/// The cell operations: each fills its record in full and appends it to `out`.
void put_integer(Writer& out, std::uint16_t column, std::uint16_t row, std::int16_t value);
void put_number(Writer& out, std::uint16_t column, std::uint16_t row, double value);
/// `text` holds at most kMaxLabel bytes.
void put_label(Writer& out, std::uint16_t column, std::uint16_t row, std::string_view text);

/// Creates the unfinished worksheet for `outfile` and writes BOF and DIMENSIONS, from
/// NUMCOLS and NUMROWS, to it; the file is then closed.
void build1(const std::string& outfile, platform::System& sys = platform::real());

/// Appends END to the unfinished worksheet at `path`, closes it and renames it to the
/// worksheet path given to build1.
void build2(const std::string& path, platform::System& sys = platform::real());

}  // namespace keldy::worksheet
