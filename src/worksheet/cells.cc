#include "worksheet/cells.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "columns/byte_scan.h"
#include "columns/column_files.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"
#include "run/writer.h"
#include "worksheet/records.h"

namespace keldy::worksheet {
namespace {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The classes of the typing, looked up once a character.
constexpr std::uint8_t kLetter = 1, kDigit = 2, kStop = 4;
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t['.'] = kStop;
  return t;
}();

// What parse counts: whether any letter and any digit was seen, and the full stops.
struct Tally {
  unsigned seen = 0, stops = 0;
  void add(char ch) {
    const unsigned k = kClass[static_cast<unsigned char>(ch)];
    seen |= k;
    stops += k == kStop;
  }
  std::int16_t type() const {
    if (seen & kLetter) return kLetters;
    if (!(seen & kDigit)) return kOtherLabel;
    if (stops == 1) return kNumber;
    return stops == 0 ? kInteger : kOtherLabel;
  }
};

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

// How many characters of `piece` the value readings take: white space, one sign, then
// digits, with at most one full stop for a number.
std::size_t reading_length(std::string_view piece, bool number) {
  std::string_view rest = piece;
  (void)sign_of(rest);
  bool stop_seen = !number;
  std::size_t at = 0;
  for (; at < rest.size(); ++at) {
    const auto c = static_cast<unsigned char>(rest[at]);
    if (c == '.' && !stop_seen) {
      stop_seen = true;
    } else if (!is_digit(c)) {
      break;
    }
  }
  return piece.size() - rest.size() + at;
}

void write_label(Writer& out, std::uint16_t col, std::uint16_t row, std::string_view piece) {
  const std::size_t n = piece.size() - 1;
  std::memcpy(l_data.data(), piece.data(), n);
  put_label(out, col, row, std::string_view(l_data.data(), n));
  std::memset(l_data.data(), 0, n);
}

void write_cell(Writer& out, std::uint16_t col, std::uint16_t row, std::string_view piece,
                std::int16_t type) {
  // A number or an integer must be read from every character the typing looked at:
  // "1,000" or "12:30" would read as a part of what the word says. Such words stay
  // labels.
  if ((type == kNumber || type == kInteger) &&
      reading_length(piece, type == kNumber) < piece.size() - 1)
    type = kOtherLabel;
  switch (type) {
    case kNumber:
      return put_number(out, col, row, number_value(piece));
    case kInteger:
      // An integer beyond 16 bits keeps its value as a number.
      if (const auto small = integer_value(piece)) return put_integer(out, col, row, *small);
      return put_number(out, col, row, number_value(piece));
    default:
      return write_label(out, col, row, piece);
  }
}

// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowers = [] {
  std::array<double, 23> p{};
  double v = 1;
  for (double& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

// The classes of the typing, eight characters at a time: the high bit of each byte of
// `v` that is a letter, a digit or a full stop, among the bytes marked in `word`.
struct Classes {
  std::uint64_t letters, digits, stops;
};
constexpr Classes classes(std::uint64_t v, std::uint64_t word) {
  using namespace columns;
  return {bytes_between(v | 0x2020202020202020ull, 'a', 'z') & word,
          bytes_between(v, '0', '9') & word, bytes_equal(v, '.') & word};
}

// The high bits of the first `n` (0 to 7) bytes.
constexpr std::uint64_t first_bytes(int n) {
  return columns::bytes_before(std::uint64_t{0x80} << (8 * n)) & 0x8080808080808080ull;
}

// Puts the label of a word of up to 15 characters, given as the eight bytes `v0` and
// `v1` that hold it from its start, through l_data, as write_cell does.
void put_short_label(Writer& out, std::uint16_t col, std::uint16_t row, std::uint64_t v0,
                     std::uint64_t v1, int length) {
  using namespace columns;
  const auto keep = [](int n) {
    return n >= 8 ? ~std::uint64_t{0} : bytes_before(std::uint64_t{0x80} << (8 * n));
  };
  store8(l_data.data(), v0 & keep(length));
  store8(l_data.data() + 8, length > 8 ? v1 & keep(length - 8) : 0);
  put_label(out, col, row, std::string_view(l_data.data(), static_cast<std::size_t>(length)));
  store8(l_data.data(), 0);
  store8(l_data.data() + 8, 0);
}

// The cell of a line of up to seven characters, the common case, made from the line's
// first eight bytes `v`, its line feed among them at `length`. Its type is found for all
// eight characters at once; a word that is an optional minus and digits, with one full
// stop in a number, is read the same way, to the values integer_value and number_value
// give. Other words take the general way.
void write_short_cell(Writer& out, std::uint16_t col, std::uint16_t row, const char* line,
                      std::uint64_t v, int length) {
  using namespace columns;
  const std::uint64_t word = first_bytes(length);
  const auto [letters, digits, stops] = classes(v, word);
  const std::string_view piece(line, static_cast<std::size_t>(length) + 1);
  if (letters != 0 || digits == 0 || (stops & (stops - 1)) != 0) {  // a label
    if (piece != std::string_view(columns::kPlaceholder, 2))
      put_short_label(out, col, row, v, 0, length);
    return;
  }
  const std::uint64_t others = word & ~digits & ~stops;
  const bool minus = (v & 0xFF) == '-';
  if (others != 0 && !(others == 0x80 && minus)) {
    return write_cell(out, col, row, piece, stops == 0 ? kInteger : kNumber);
  }
  if (minus) {
    v >>= 8;
    --length;
  }
  if (stops == 0) {
    // Seven digits at most: exact as a double when beyond 16 bits.
    const std::uint32_t n = digits_value(v, length);
    if (n > (minus ? 32768u : 32767u))
      return put_number(out, col, row, minus ? -static_cast<double>(n) : static_cast<double>(n));
    const auto bits = static_cast<std::uint16_t>(minus ? 0u - n : n);
    return put_integer(out, col, row, std::bit_cast<std::int16_t>(bits));
  }
  // One rounding, of the one division, only where doubles are computed as such.
  if (FLT_EVAL_METHOD != 0) return write_cell(out, col, row, piece, kNumber);
  // The digits without the full stop, and how many of them stood after it.
  const std::uint64_t stop = minus ? stops >> 8 : stops;
  const std::uint64_t before = bytes_before(stop);
  const std::uint64_t all_digits = (v & before) | ((v >> 8) & ~before);
  const int after = length - 1 - std::countr_zero(stop) / 8;
  const double value =
      static_cast<double>(digits_value(all_digits, length - 1)) / kExactPowers[after];
  put_number(out, col, row, minus ? -value : value);
}

// The cell of a line of 8 to 15 characters, from its first sixteen bytes, `v0` and `v1`,
// its line feed at `length`: typed sixteen characters at once; a number or an integer
// is then read by number_value or integer_value.
void write_medium_cell(Writer& out, std::uint16_t col, std::uint16_t row, const char* line,
                       std::uint64_t v0, std::uint64_t v1, int length) {
  const Classes a = classes(v0, 0x8080808080808080ull), b = classes(v1, first_bytes(length - 8));
  const int stops = columns::count_high_bits(a.stops) + columns::count_high_bits(b.stops);
  if ((a.letters | b.letters) != 0 || (a.digits | b.digits) == 0 || stops > 1) {
    return put_short_label(out, col, row, v0, v1, length);
  }
  write_cell(out, col, row, std::string_view(line, static_cast<std::size_t>(length) + 1),
             stops == 1 ? kNumber : kInteger);
}

// Makes the cells of one column file; 0, or the errno of a read that failed (EIO for
// a line longer than any a column file holds).
int parse_column(platform::System& sys, platform::File& in, Writer& out, std::uint16_t col) {
  constexpr std::size_t kBlock = 1 << 16;
  // Room for a block and the unfinished line carried over from the block before.
  static std::array<char, kBlock + 512> buf;
  std::size_t kept = 0;
  std::uint16_t row = 0;
  for (;;) {
    const auto got =
        sys.read(in, std::span(reinterpret_cast<std::uint8_t*>(buf.data()) + kept, kBlock));
    if (!got) return got.error();
    const std::size_t end = kept + *got;
    std::size_t at = 0;
    for (;;) {
      // Lines of up to 15 characters, nearly all of them, are found and typed from their
      // first sixteen bytes, without a loop over their characters.
      if (at + 16 <= end) {
        const char* const line = buf.data() + at;
        const std::uint64_t v0 = columns::load8(line);
        int length = -1;
        if (const std::uint64_t f0 = columns::bytes_equal(v0, '\n'); f0 != 0) {
          length = std::countr_zero(f0) / 8;
          if (row > kMaxRow) return 0;
          write_short_cell(out, col, row, line, v0, length);
        } else {
          const std::uint64_t v1 = columns::load8(line + 8);
          if (const std::uint64_t f1 = columns::bytes_equal(v1, '\n'); f1 != 0) {
            length = 8 + std::countr_zero(f1) / 8;
            if (row > kMaxRow) return 0;
            write_medium_cell(out, col, row, line, v0, v1, length);
          }
        }
        if (length >= 0) {
          ++row;
          at += static_cast<std::size_t>(length) + 1;
          continue;
        }
      }
      // A longer line, or one near the block's end: found and typed a character at a
      // time, a line of 254 or more characters on its first 253.
      const void* feed = std::memchr(buf.data() + at, '\n', end - at);
      if (feed == nullptr) break;  // the line goes on in the next block
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(feed) - buf.data());
      if (row > kMaxRow) return 0;
      const std::string_view piece(buf.data() + at, std::min(lf - at + 1, kMaxPiece));
      if (piece != std::string_view(columns::kPlaceholder, 2))
        write_cell(out, col, row, piece, parse(piece));
      ++row;
      at = lf + 1;
    }
    if (*got == 0) {
      // Column files end their last line; anything else is taken as a last piece.
      if (at < end && row <= kMaxRow) {
        const std::string_view piece(buf.data() + at, std::min(end - at, kMaxPiece));
        write_cell(out, col, row, piece, parse(piece));
      }
      return 0;
    }
    kept = end - at;
    if (kept > 256) return EIO;  // no line of a column file is this long
    std::memmove(buf.data(), buf.data() + at, kept);
  }
}

}  // namespace

std::int16_t parse(std::string_view piece) {
  Tally tally;
  const std::size_t n = piece.empty() ? 0 : std::min<std::size_t>(piece.size() - 1, 255);
  for (std::size_t cnt = 0; cnt < n; ++cnt) tally.add(piece[cnt]);
  return tally.type();
}

std::optional<std::int16_t> integer_value(std::string_view piece) {
  const bool minus = sign_of(piece);
  std::uint32_t v = 0;
  for (char c : piece) {
    if (!is_digit(static_cast<unsigned char>(c))) break;
    v = v * 10u + static_cast<unsigned>(c - '0');
    if (v > 32768u) return std::nullopt;
  }
  if (v > (minus ? 32768u : 32767u)) return std::nullopt;
  return static_cast<std::int16_t>(minus ? -static_cast<std::int32_t>(v)
                                         : static_cast<std::int32_t>(v));
}

double number_value(std::string_view piece) {
  const bool minus = sign_of(piece);
  std::size_t len = 0;
  bool digit = false, stop_seen = false;
  // The digits as an integer and how many of them follow the full stop, while they fit.
  std::uint64_t digits = 0;
  unsigned taken = 0, after_stop = 0;
  for (; len < piece.size(); ++len) {
    const auto c = static_cast<unsigned char>(piece[len]);
    if (is_digit(c)) {
      digit = true;
      if (++taken <= 19) digits = digits * 10 + (c - '0');
      after_stop += stop_seen;
    } else if (c == '.' && !stop_seen) {
      stop_seen = true;
    } else {
      break;
    }
  }
  double value = 0;
  // When the digits and the power of ten are both exact doubles, one division, which
  // rounds correctly, gives the nearest double: the same value as from_chars, many
  // times faster. Other words go through from_chars.
  if (FLT_EVAL_METHOD == 0 && taken <= 19 && digits <= (std::uint64_t{1} << 53) &&
      after_stop < kExactPowers.size()) {
    value = static_cast<double>(digits) / kExactPowers[after_stop];
  } else if (digit) {
    // Digits with at most one full stop always parse, and 254 of them stay far inside
    // a double's range: the result holds nothing to act on.
    (void)std::from_chars(piece.data(), piece.data() + len, value, std::chars_format::fixed);
  }
  return minus ? -value : value;
}

void parseit(const platform::File& sheet, platform::System& sys) {
  to_stdout("Parsing data file...\n");
  Writer out = Writer::onto(sys, sheet, Failure::ParseitWrite, 256u << 10);
  for (std::int16_t curr_col = 0; curr_col <= NUMCOLS; ++curr_col) {
    const std::string name = columns::column_file_name(curr_col);
    auto in = sys.open(scratch().in_work_directory(name), platform::Mode::Read);
    if (!in) stop(Failure::ParseitColumnOpen, {name, platform::reason(in.error())});
    if (const int e = parse_column(sys, *in, out, static_cast<std::uint16_t>(curr_col)))
      stop(Failure::ParseitColumnRead, {name, platform::reason(e)});
    (void)sys.close(*in);  // read only: nothing to lose
  }
  out.finish();
}

}  // namespace keldy::worksheet
