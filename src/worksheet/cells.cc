#include "worksheet/cells.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "columns/column_files.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"
#include "run/writer.h"
#include "worksheet/records.h"

namespace keldy::worksheet {
namespace {

constexpr bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Skips white space and takes one sign; true after a minus.
bool sign_of(std::string_view& s) {
  std::size_t at = 0;
  while (at < s.size() && is_space(static_cast<unsigned char>(s[at]))) ++at;
  bool minus = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) minus = s[at++] == '-';
  s.remove_prefix(at);
  return minus;
}

// The longest line piece one read of a column file yields.
constexpr std::size_t kMaxPiece = 254;

void write_cell(Writer& out, std::uint16_t col, std::uint16_t row, std::string_view piece) {
  switch (parse(piece)) {
    case kNumber: return put_number(out, col, row, number_value(piece));
    case kInteger: return put_integer(out, col, row, integer_value(piece));
    default: {
      const std::size_t n = piece.size() - 1;
      std::memcpy(l_data.data(), piece.data(), n);
      put_label(out, col, row, std::string_view(l_data.data(), n));
      std::memset(l_data.data(), 0, n);
    }
  }
}

// Makes the cells of one column file; returns false on a read error.
bool parse_column(platform::System& sys, platform::File& in, Writer& out, std::uint16_t col) {
  constexpr std::size_t kBlock = 1 << 16;
  // Room for a block and the unfinished line carried over from the block before.
  static std::array<char, kBlock + 512> buf;
  std::size_t kept = 0;
  std::uint16_t row = 0;
  for (;;) {
    const auto got = sys.read(in, std::span(reinterpret_cast<std::uint8_t*>(buf.data()) + kept,
                                            kBlock));
    if (!got) return false;
    const std::size_t end = kept + *got;
    std::size_t at = 0;
    for (;;) {
      const void* lf = std::memchr(buf.data() + at, '\n', end - at);
      if (lf == nullptr) break;
      const std::size_t stop_at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data());
      if (row > kMaxRow) return true;
      const std::string_view line(buf.data() + at, stop_at - at);  // without its line feed
      if (line != " ")
        write_cell(out, col, row,
                   line.size() < kMaxPiece ? std::string_view(line.data(), line.size() + 1)
                                           : line.substr(0, kMaxPiece));
      ++row;
      at = stop_at + 1;
    }
    if (*got == 0) {
      // Column files end their last line; anything else is taken as a last piece.
      if (at < end && row <= kMaxRow)
        write_cell(out, col, row, std::string_view(buf.data() + at, std::min(end - at, kMaxPiece)));
      return true;
    }
    kept = end - at;
    if (kept > 256) return false;  // no line of a column file is this long
    std::memmove(buf.data(), buf.data() + at, kept);
  }
}

}  // namespace

std::int16_t parse(std::string_view piece) {
  std::int16_t alf = 0, num = 0, dec = 0;
  const std::size_t n = piece.empty() ? 0 : std::min<std::size_t>(piece.size() - 1, 255);
  for (std::size_t cnt = 0; cnt < n; ++cnt) {
    const auto c = static_cast<unsigned char>(piece[cnt]);
    alf += is_letter(c);
    num += is_digit(c);
    dec += c == '.';
  }
  if (num > 0 && dec == 1 && alf == 0) return kNumber;
  if (num > 0 && dec == 0 && alf == 0) return kInteger;
  if (alf > 0) return kLetters;
  return kOtherLabel;
}

std::int16_t integer_value(std::string_view piece) {
  const bool minus = sign_of(piece);
  std::uint16_t v = 0;
  for (char c : piece) {
    if (!is_digit(static_cast<unsigned char>(c))) break;
    v = static_cast<std::uint16_t>(v * 10u + static_cast<unsigned>(c - '0'));
  }
  if (minus) v = static_cast<std::uint16_t>(0u - v);
  return std::bit_cast<std::int16_t>(v);
}

double number_value(std::string_view piece) {
  const bool minus = sign_of(piece);
  std::size_t len = 0;
  bool digit = false, stop_seen = false;
  for (; len < piece.size(); ++len) {
    const auto c = static_cast<unsigned char>(piece[len]);
    if (is_digit(c)) {
      digit = true;
    } else if (c == '.' && !stop_seen) {
      stop_seen = true;
    } else {
      break;
    }
  }
  double value = 0;
  if (digit) std::from_chars(piece.data(), piece.data() + len, value, std::chars_format::fixed);
  return minus ? -value : value;
}

void parseit(const std::string& path, platform::System& sys) {
  to_stdout("Parsing data file...\n");
  auto file = sys.open(path, platform::Mode::Append);
  if (!file) stop(Failure::ParseitOpen);
  Writer out(sys, std::move(*file), Failure::ParseitWrite, 256u << 10);
  for (std::int16_t curr_col = 0; curr_col <= NUMCOLS; ++curr_col) {
    const std::string name = columns::column_file_name(curr_col);
    auto in = sys.open(scratch().in_work_directory(name), platform::Mode::Read);
    if (!in) stop(Failure::ParseitColumnOpen, {name});
    if (!parse_column(sys, *in, out, static_cast<std::uint16_t>(curr_col)))
      stop(Failure::ParseitColumnRead, {name, sys.last_error()});
    (void)sys.close(*in);  // read only: nothing to lose
  }
  out.finish();
}

}  // namespace keldy::worksheet
