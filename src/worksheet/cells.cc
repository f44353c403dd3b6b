#include "worksheet/cells.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "columns/column_files.h"
#include "columns/layout_scan.h"
#include "columns/row_words.h"
#include "common/byte_scan.h"
#include "console/console.h"
#include "run/failures.h"
#include "run/notices.h"
#include "run/writer.h"
#include "worksheet/cell_lanes.h"
#include "worksheet/records.h"

namespace keldy::worksheet {
namespace {

constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The classifier of the typing, the one place that says what a letter, a digit and a
// full stop are: ranges of characters and their class. Every way of typing or reading
// a word takes its classes from it, a character at a time through kClass and eight at
// a time through lanes_of.
constexpr std::uint8_t kLetter = 1, kDigit = 2, kStop = 4;
struct ClassRange {
  unsigned char lo, hi;
  std::uint8_t cls;
};
constexpr ClassRange kClassifier[] = {
    {'A', 'Z', kLetter}, {'a', 'z', kLetter}, {'0', '9', kDigit}, {'.', '.', kStop}};

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (const ClassRange& r : kClassifier)
    for (int c = r.lo; c <= r.hi; ++c) t[c] |= r.cls;
  return t;
}();

// The high bit of every byte of `v` from `lo` to `hi` (both below 128), and no other
// bit. Exact for every byte, 128 to 255 included.
constexpr std::uint64_t bytes_between(std::uint64_t v, unsigned char lo, unsigned char hi) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t low7 = v & kLow7;
  return (low7 + kOnes * (128u - lo)) & ~(low7 + kOnes * (127u - hi)) & ~v & ~kLow7;
}

// The ranges of kClassifier that lanes_of takes together with their lower-case twin:
// `v | 0x20` puts each upper-case letter on its lower-case one, and classes_agree
// checks that this finds exactly the characters of both ranges.
constexpr bool folds_into_twin(std::size_t i) {
  const ClassRange r = kClassifier[i];
  for (const ClassRange& t : kClassifier)
    if (t.cls == r.cls && (r.lo & 0x20) == 0 && t.lo == (r.lo | 0x20) && t.hi == (r.hi | 0x20))
      return true;
  return false;
}
constexpr bool has_twin(std::size_t i) {
  for (std::size_t j = 0; j < std::size(kClassifier); ++j)
    if (j != i && folds_into_twin(j) && kClassifier[j].cls == kClassifier[i].cls &&
        (kClassifier[j].lo | 0x20) == kClassifier[i].lo)
      return true;
  return false;
}

// The high bit of each of eight characters of class `cls`, found eight at a time from
// the classifier's ranges for that class, chosen as the program is compiled.
template <std::uint8_t cls, std::size_t range = 0>
constexpr std::uint64_t lanes_of(std::uint64_t v) {
  if constexpr (range == std::size(kClassifier)) {
    return 0;
  } else {
    constexpr ClassRange r = kClassifier[range];
    std::uint64_t lanes = lanes_of<cls, range + 1>(v);
    if constexpr (r.cls != cls || folds_into_twin(range)) {
      // another class's, or found with its twin
    } else if constexpr (has_twin(range)) {
      lanes |= bytes_between(v | 0x2020202020202020ull, r.lo, r.hi);
    } else if constexpr (r.lo == r.hi) {
      lanes |= bytes::bytes_equal(v, r.lo);
    } else {
      lanes |= bytes_between(v, r.lo, r.hi);
    }
    return lanes;
  }
}

// The eight-at-a-time classes are the table's, byte for byte.
constexpr bool classes_agree() {
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint64_t v = b * 0x0101010101010101ull, all = 0x8080808080808080ull;
    if ((lanes_of<kLetter>(v) == all) != (kClass[b] == kLetter) ||
        (lanes_of<kDigit>(v) == all) != (kClass[b] == kDigit) ||
        (lanes_of<kStop>(v) == all) != (kClass[b] == kStop))
      return false;
  }
  return true;
}
static_assert(classes_agree());

// What the typing counts of a word: the classes seen, and the full stops.
struct Tally {
  unsigned seen = 0, stops = 0;
};

// The typing rule.
constexpr CellType type_of(Tally t) {
  if ((t.seen & kLetter) || !(t.seen & kDigit)) return CellType::Label;
  if (t.stops == 1) return CellType::Number;
  return t.stops == 0 ? CellType::Integer : CellType::Label;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The tally of eight characters, of those whose high bit is set in `word`.
[[gnu::always_inline]] inline Tally tally8(std::uint64_t v, std::uint64_t word) {
  Tally t;
  if (lanes_of<kLetter>(v) & word) t.seen |= kLetter;
  if (lanes_of<kDigit>(v) & word) t.seen |= kDigit;
  t.stops = static_cast<unsigned>(bytes::count_high_bits(lanes_of<kStop>(v) & word));
  return t;
}

Tally operator+(Tally a, Tally b) { return {a.seen | b.seen, a.stops + b.stops}; }

// The longest line piece one read of a column file yields.
constexpr std::size_t kMaxPiece = kMaxLabel + 1;

// The cell pass's buffer: a block of a column file, and room for the line carried over
// from the block before, the longest a column file holds, and for reads of eight bytes
// past the end of the block.
constexpr std::size_t kBlock = 1u << 16;
constexpr std::size_t kCarry = columns::kLongestColumnLine + 64;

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

// One pass over the characters the value readings look at: white space, one sign,
// digits, and for a number one full stop and more digits.
struct ValueScan {
  bool minus = false;
  bool big = false;           // the digits passed 10^18: `digits` no longer holds them
  bool leading_big = false;   // so did those before the full stop
  std::uint64_t digits = 0;   // all digits read, the full stop left out
  std::uint64_t leading = 0;  // the digits before the full stop alone
  unsigned after_stop = 0;    // digits after the full stop
  std::size_t integer_end = 0, number_end = 0;  // where each reading stops
  const char* from = nullptr;                   // the first digit or full stop
};

// The number that `count` (1 to 8) decimal digits make, held in the low bytes of `v`,
// the first digit lowest; the bytes above them are ignored.
constexpr std::uint32_t digits_value(std::uint64_t v, int count) {
  constexpr std::uint64_t kZeros = 0x3030303030303030ull;
  // Move the digits to the high bytes and put zero digits below them.
  v = (v << (8 * (8 - count))) | (count == 8 ? 0 : kZeros >> (8 * count));
  v -= kZeros;
  v = v * 10 + (v >> 8);  // pairs of digits
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  return static_cast<std::uint32_t>(v);
}

constexpr std::uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr std::uint64_t kBig = 1000000000000000000ull;  // 10^18

// The length of the run of digits at the start of the eight characters `w`, of which
// `left` belong to the piece: 0 to 8. A `fenced` piece ends in a character that is no
// digit, so that no run goes past it.
template <bool fenced>
[[gnu::always_inline]] inline int digit_run(std::uint64_t w, std::size_t left) {
  std::uint64_t digits = lanes_of<kDigit>(w);
  if (!fenced && left < 8) digits &= bytes::bytes_before(std::uint64_t{0x80} << (8 * left));
  const std::uint64_t others = ~digits & kHighBits;
  return others != 0 ? std::countr_zero(others) / 8 : 8;
}

// Adds the first `k` (1 to 8) characters of `w`, digits, to `v.digits`.
[[gnu::always_inline]] inline void add_digits(ValueScan& v, std::uint64_t w, int k) {
  if (v.digits < 10000000000ull) {  // 10^10: room for eight more digits below 10^18
    v.digits = v.digits * kPowers[k] + digits_value(w, k);
    return;
  }
  for (int i = 0; i < k; ++i) {
    if (v.digits < kBig) {
      v.digits = v.digits * 10 + ((w >> (8 * i)) & 0xFFu) - '0';
    } else {
      v.big = true;
    }
  }
}

// The run of digits from `p`, before `end`, eight characters at a time, added to
// `v.digits`, which is 0 when `first`; where the run ends. The digits are the
// classifier's.
template <bool first, bool fenced>
[[gnu::always_inline]] inline const char* take_digits(const char* p, const char* end,
                                                      ValueScan& v) {
  if (p >= end) return p;
  std::uint64_t w = bytes::load8(p);
  int k = digit_run<fenced>(w, static_cast<std::size_t>(end - p));
  if (k == 0) return p;
  if constexpr (first) {
    v.digits = digits_value(w, k);
  } else {
    add_digits(v, w, k);
  }
  for (p += k; k == 8 && p < end; p += k) {
    w = bytes::load8(p);
    k = digit_run<fenced>(w, static_cast<std::size_t>(end - p));
    if (k == 0) break;
    add_digits(v, w, k);
  }
  return p;
}

// The one pass of both value readings over `piece`, which can be read for 8 bytes past
// its end.
template <bool fenced>
[[gnu::always_inline]] inline ValueScan scan_fenced(std::string_view piece) {
  ValueScan v;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (p < end && kClass[static_cast<unsigned char>(*p)] == kDigit) {
    // Most pieces the readings see begin with their first digit: the typing looked at
    // these eight characters just now.
    v.from = p;
    p = take_digits<true, fenced>(piece.data(), end, v);
  } else {
    while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
    if (p < end && (*p == '+' || *p == '-')) v.minus = *p++ == '-';
    v.from = p;
    p = take_digits<true, fenced>(p, end, v);
  }
  v.leading = v.digits;
  v.leading_big = v.big;
  v.integer_end = static_cast<std::size_t>(p - piece.data());
  if (p < end && *p == '.') {
    const char* const after = ++p;
    p = take_digits<false, fenced>(p, end, v);
    v.after_stop = static_cast<unsigned>(p - after);
  }
  v.number_end = static_cast<std::size_t>(p - piece.data());
  return v;
}

// `ends_in_feed`: the caller knows that the piece ends in its line feed.
template <bool ends_in_feed = false>
[[gnu::always_inline]] inline ValueScan scan_value(std::string_view piece) {
  // Nearly every piece ends in its line feed.
  if (ends_in_feed ||
      (!piece.empty() && kClass[static_cast<unsigned char>(piece.back())] != kDigit))
    return scan_fenced<true>(piece);
  return scan_fenced<false>(piece);
}

// scan_value over a piece that may not be readable past its end.
ValueScan scan_copy(std::string_view piece) {
  std::string padded(piece);
  padded.append(8, '\0');
  ValueScan v = scan_value(std::string_view(padded).substr(0, piece.size()));
  v.from = piece.data() + (v.from - padded.data());
  return v;
}

// The integer reading: the digits before any full stop, when they fit 16 bits.
[[gnu::always_inline]] inline std::optional<std::int16_t> integer_of(const ValueScan& v) {
  if (v.leading_big || v.leading > (v.minus ? 32768u : 32767u)) return std::nullopt;
  const auto n = static_cast<std::int32_t>(v.leading);
  return static_cast<std::int16_t>(v.minus ? -n : n);
}

// The number reading: the nearest double to the digits and the full stop; an infinity
// for digits beyond a double's range.
[[gnu::always_inline]] inline double number_of(const ValueScan& v, std::string_view piece) {
  const std::size_t digits_end = v.number_end;
  double value = 0;
  // When the digits and the power of ten are both exact doubles, one division, which
  // rounds correctly, gives the nearest double: the same value as from_chars, many
  // times faster. Other words go through from_chars.
  if (FLT_EVAL_METHOD == 0 && !v.big && v.digits <= (std::uint64_t{1} << 53) &&
      v.after_stop < kExactPowers.size()) {
    value = static_cast<double>(v.digits);
    if (v.after_stop != 0) value /= kExactPowers[v.after_stop];  // x / 1 is x, and slow
  } else if (v.from < piece.data() + digits_end) {
    // Digits with at most one full stop always parse. Beyond a double's range, in the
    // long short forms of a field, from_chars says so alike for a value too large and
    // one too small, leaving `value`: the digits before the full stop tell which.
    const auto r =
        std::from_chars(v.from, piece.data() + digits_end, value, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range)
      value = v.leading_big || v.leading != 0 ? HUGE_VAL : 0.0;
  }
  return v.minus ? -value : value;
}

// The number or integer cell of a piece of type `type`, when its value reading takes
// every character the typing looked at; false, having written nothing, for a label. The
// piece can be read for 8 bytes past its end.
template <bool ends_in_feed = false>
[[gnu::always_inline]] inline bool write_value(Writer& out, std::uint16_t col, std::uint16_t row,
                                               std::string_view piece, CellType type) {
  // A number or an integer must be read from every character the typing looked at:
  // "1,000" or "12:30" would read as a part of what the word says. Such words stay
  // labels.
  const std::size_t typed = piece.size() - 1;
  if (type == CellType::Number || type == CellType::Integer) {
    const ValueScan v = scan_value<ends_in_feed>(piece);
    if (type == CellType::Number && v.number_end >= typed) {
      put_number(out, col, row, number_of(v, piece));
      return true;
    }
    if (type == CellType::Integer && v.integer_end >= typed) {
      if (const auto small = integer_of(v)) {
        put_integer(out, col, row, *small);
      } else {  // an integer beyond 16 bits keeps its value as a number
        put_number(out, col, row, number_of(v, piece));
      }
      return true;
    }
  }
  return false;
}

// A line longer than the typing looks at that reads whole as a number or an integer
// (white space, one sign, digits, one full stop in a number) is one cell of its whole
// value: a word of up to 255 characters is far inside a double's range, and a longer
// line is the short form of a number word that the word scan found within it.
// True when `line`, its line feed included, was one.
bool write_long_number(Writer& out, std::uint16_t col, std::uint16_t row, std::string_view line) {
  // A line longer than any word is the short form of a long number word (a number
  // when it has a full stop), which the typing would see only the start of.
  const CellType type = line.size() <= kLongestWord + 1            ? parse(line)
                        : line.find('.') == std::string_view::npos ? CellType::Integer
                                                                   : CellType::Number;
  if (type != CellType::Number && type != CellType::Integer) return false;
  const ValueScan v = scan_copy(line);
  const std::size_t typed = line.size() - 1;
  if ((type == CellType::Number ? v.number_end : v.integer_end) < typed) return false;
  if (type == CellType::Integer)
    if (const auto small = integer_of(v)) {
      put_integer(out, col, row, *small);
      return true;
    }
  put_number(out, col, row, number_of(v, line));
  return true;
}

// A typed cell of the options.
void put_typed(Writer& out, std::uint16_t col, std::uint16_t row, const TypedCell& cell) {
  if (cell.kind == TypedCell::Kind::Integer) {
    put_integer(out, col, row, cell.integer, cell.format);
  } else {
    put_number(out, col, row, cell.number, cell.format);
  }
}

// How one column file's cells are written. Labels as their bytes are, or, with
// `encode`, through encode_label, which converts them to the code page and counts what
// they lose. Values as parse() types them, or, with `general`, as the options of
// `typing` do (see type_word), measuring each cell's width where `widest` is given.
template <bool encode, bool general = false>
struct CellPut {
  Writer& out;
  LabelCoding coding;
  LabelLosses& losses;
  ColumnTyping typing{};
  std::uint16_t* widest = nullptr;  ///< the widest cell's characters so far

  [[gnu::always_inline]] void operator()(std::uint16_t col, std::uint16_t row,
                                         std::string_view text) const {
    if constexpr (encode) {
      converted(col, row, text);
    } else {
      put_label(out, col, row, text.substr(0, kMaxLabel));
      if constexpr (general) measure_label(text.substr(0, kMaxLabel));
    }
  }
  // A label of the field modes, in any coding: cut to kMaxLabel bytes, never inside a
  // character, with the cut counted.
  void converted(std::uint16_t col, std::uint16_t row, std::string_view text) const {
    const Label label = encode_label(text, coding);
    losses.add(label);
    put_label(out, col, row, label.text());
    if constexpr (general) measure_label(label.text());
  }

  /// The same, typed by `typing` and measured into `widest` where given.
  CellPut<encode, true> typed(ColumnTyping column_typing, std::uint16_t* column_widest) const {
    return {out, coding, losses, column_typing, column_widest};
  }

  // The number or integer cell of a piece of type `type` (see write_value); false,
  // having written nothing, for a label.
  template <bool ends_in_feed = false>
  [[gnu::always_inline]] bool value(std::uint16_t col, std::uint16_t row, std::string_view piece,
                                    CellType type) const {
    if constexpr (general) {
      return typed_value<ends_in_feed>(col, row, piece, type);
    } else {
      return write_value<ends_in_feed>(out, col, row, piece, type);
    }
  }

  // A line longer than the typing looks at, as write_long_number.
  bool long_number(std::uint16_t col, std::uint16_t row, std::string_view line) const {
    if constexpr (general) {
      // The short form of a long number keeps its full stop: with the decimal comma,
      // that is no number.
      if (typing.labels || (typing.decimal_comma && line.find('.') != std::string_view::npos))
        return false;
      if (!write_long_number(out, col, row, line)) return false;
      measure_number(number_value(line));
      return true;
    } else {
      return write_long_number(out, col, row, line);
    }
  }

  // The short form of a long number of the field modes (see write_tagged): false when the
  // options leave it a label.
  bool takes_long_form(std::string_view form) const {
    if constexpr (general) {
      return !typing.labels && !(typing.decimal_comma && form.find('.') != std::string_view::npos);
    } else {
      return true;
    }
  }

  // A word written as the value the options read it as.
  void measure_word(std::string_view word) const {
    if (widest != nullptr && word.size() + 3 > *widest) measure(type_word(word, typing), word);
  }
  void measure_label(std::string_view text) const {
    if (widest != nullptr && text.size() > *widest)
      *widest = static_cast<std::uint16_t>(
          std::max<std::size_t>(*widest, shown_width(TypedCell{}, text, coding.page == nullptr)));
  }
  void measure_number(double value) const {
    if (widest == nullptr) return;
    TypedCell cell;
    cell.kind = TypedCell::Kind::Number;
    cell.number = value;
    *widest =
        static_cast<std::uint16_t>(std::max<std::size_t>(*widest, shown_width(cell, {}, true)));
  }

 private:
  template <bool ends_in_feed>
  [[gnu::always_inline]] bool typed_value(std::uint16_t col, std::uint16_t row,
                                          std::string_view piece, CellType type) const {
    if (typing.labels) return false;
    const std::string_view word = piece.substr(0, piece.size() - 1);
    // What parse() reads as a number the options read alike, but for the full stop of the
    // decimal comma.
    if ((!typing.decimal_comma || type == CellType::Integer) &&
        write_value<ends_in_feed>(out, col, row, piece, type)) {
      // No cell shows more than three characters beyond its word (`.5` as `0.5`).
      if (widest != nullptr && word.size() + 3 > *widest) [[unlikely]]
        measure(type_word(word, typing), word);
      return true;
    }
    return (typing.numbers || typing.decimal_comma) && typed_label_or_value(col, row, word);
  }
  // A word that parse() leaves a label, or a number of the decimal comma.
  [[gnu::noinline]] bool typed_label_or_value(std::uint16_t col, std::uint16_t row,
                                              std::string_view word) const {
    const TypedCell cell = type_word(word, typing);
    if (cell.kind == TypedCell::Kind::Label) return false;
    put_typed(out, col, row, cell);
    if (widest != nullptr) measure(cell, word);
    return true;
  }
  void measure(const TypedCell& cell, std::string_view word) const {
    *widest = static_cast<std::uint16_t>(
        std::max<std::size_t>(*widest, shown_width(cell, word, coding.page == nullptr)));
  }
};

// A line that begins with a space and is no tagged line of the field modes: a
// placeholder, which makes no cell, or a piece line, a label of its bytes.
template <typename Put>
void put_space_line(std::uint16_t col, std::uint16_t row, std::string_view line, const Put& label) {
  if (const auto piece = columns::piece_of(line)) label(col, row, *piece);
}

// A tagged line of the field modes (see column_files.h) at the start of the `left`
// bytes at `line`: its size, 0 when the bytes hold only part of it, or -1 when it is no
// line of a column file. Its cell is written when it is whole.
template <typename Put>
std::ptrdiff_t write_tagged(Writer& out, std::uint16_t col, std::uint16_t row, const char* line,
                            std::size_t left, const Put& label) {
  const columns::TaggedLine tagged = columns::read_tagged(line, left);
  if (tagged.size <= 0) return tagged.size;
  const std::string_view text = tagged.text;
  if (tagged.tag == columns::kTagWhole) {
    // The whole cell, typed as a word is; its line feed follows it.
    const std::string_view piece(text.data(), text.size() + 1);
    if (!label.value(col, row, piece, parse(piece))) label.converted(col, row, text);
  } else if (tagged.tag == columns::kTagLabel) {
    label.converted(col, row, text);
  } else {
    // The short form of a long number: digits, a full stop in a number, and a minus.
    const ValueScan v = scan_value(text);
    const bool integer = text.find('.') == std::string_view::npos;
    bool written = false;
    if (label.takes_long_form(text)) {
      if (const auto small = integer ? integer_of(v) : std::nullopt) {
        put_integer(out, col, row, *small);
        label.measure_number(*small);
        written = true;
      } else if (const double value = number_of(v, text); std::isfinite(value)) {
        put_number(out, col, row, value);
        label.measure_number(value);
        written = true;
      }
    }
    // Beyond a double's range, or a label by the options: a label of the cell's first bytes.
    if (!written) label.converted(col, row, tagged.head);
  }
  return tagged.size;
}

// Makes the cells of one column file, reading it through `buf`; 0, or the errno of a
// read that failed (EIO for a line longer than any a column file holds). With `tagged`,
// the file may hold the tagged lines of the field modes.
template <bool tagged, typename Read, typename Put>
int parse_column(Read&& read, const Put& label, std::uint16_t col, std::span<char> buf) {
  Writer& out = label.out;
  const std::size_t block = buf.size() - kCarry;
  std::size_t kept = 0;
  std::uint16_t row = 0;
  for (;;) {
    const platform::Result<std::size_t> got =
        read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()) + kept, block));
    if (!got) return got.error();
    const std::size_t end = kept + *got;
    std::size_t at = 0;
    for (;;) {
      if constexpr (tagged) {
        if (columns::begins_tagged(buf.data() + at, end - at)) {
          if (row > kMaxRow) return 0;
          const std::ptrdiff_t size = write_tagged(out, col, row, buf.data() + at, end - at, label);
          if (size < 0 || (size == 0 && *got == 0)) return EIO;  // no line of a column file
          if (size == 0) break;  // the line goes on in the next block
          ++row;
          at += static_cast<std::size_t>(size);
          continue;
        }
        if (at + 1 == end && buf[at] == ' ' && *got != 0) break;  // a tag may follow
      }
      // Lines of up to 15 characters, nearly all of them, are found and typed from their
      // first sixteen bytes, eight characters at a time.
      if (at + columns::kLineReadAhead <= end) {
        const char* const line = buf.data() + at;
        const std::uint64_t v0 = bytes::load8(line);
        int length = -1;
        Tally tally;
        if (const std::uint64_t f0 = bytes::bytes_equal(v0, '\n'); f0 != 0) {
          length = std::countr_zero(f0) / 8;
          tally = tally8(v0, bytes::bytes_before(f0) & kHighBits);
        } else {
          const std::uint64_t v1 = bytes::load8(line + 8);
          if (const std::uint64_t f1 = bytes::bytes_equal(v1, '\n'); f1 != 0) {
            length = 8 + std::countr_zero(f1) / 8;
            tally = tally8(v0, kHighBits) + tally8(v1, bytes::bytes_before(f1) & kHighBits);
          }
        }
        if (length >= 0) {
          if (row > kMaxRow) return 0;
          const std::string_view piece(line, static_cast<std::size_t>(length) + 1);
          if (piece[0] == ' ') [[unlikely]] {
            put_space_line(col, row, piece, label);
          } else if (!label.template value<true>(col, row, piece, type_of(tally))) {
            label(col, row, piece.substr(0, piece.size() - 1));
          }
          ++row;
          at += piece.size();
          continue;
        }
      }
      // A longer line, or one near the block's end: found and typed a character at a
      // time, a line of 254 or more characters on its first 253 unless it reads whole
      // as a number.
      const void* feed = std::memchr(buf.data() + at, '\n', end - at);
      if (feed == nullptr) break;  // the line goes on in the next block
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(feed) - buf.data());
      if (row > kMaxRow) return 0;
      const std::string_view line(buf.data() + at, lf - at + 1);
      const std::string_view piece = line.substr(0, kMaxPiece);
      if (line[0] == ' ') {
        put_space_line(col, row, line, label);
      } else if (!(line.size() > kMaxPiece && label.long_number(col, row, line)) &&
                 !label.value(col, row, piece, parse(piece))) {
        label(col, row, line.substr(0, line.size() - 1));
      }
      ++row;
      at = lf + 1;
    }
    if (*got == 0) {
      // Column files end their last line; anything else is taken as a last piece.
      if (at < end && row <= kMaxRow) {
        const std::string_view piece(buf.data() + at, std::min(end - at, kMaxPiece));
        if (!label.value(col, row, piece, parse(piece)))
          label(col, row, piece.substr(0, piece.size() - 1));
      }
      return 0;
    }
    kept = end - at;
    // No line of a column file is this long.
    if (kept > columns::kLongestColumnLine) return EIO;
    std::memmove(buf.data(), buf.data() + at, kept);
  }
}

// True when `out` holds fewer than two records: then all it holds is still in its
// buffer, which holds more than the longest record.
bool fewer_than_two_records(const Writer& out) {
  if (out.size() > kLongestRecord) return false;
  const std::span<const std::uint8_t> b = out.buffered();
  if (b.size() < kRecordHeader) return true;
  return kRecordHeader + (b[2] | (b[3] << 8u)) >= b.size();
}

}  // namespace

CellType parse(std::string_view piece) {
  Tally tally;
  const std::size_t n = piece.empty() ? 0 : std::min<std::size_t>(piece.size() - 1, kLongestWord);
  for (std::size_t cnt = 0; cnt < n; ++cnt) {
    const unsigned k = kClass[static_cast<unsigned char>(piece[cnt])];
    tally.seen |= k;
    tally.stops += k == kStop;
  }
  return type_of(tally);
}

std::optional<std::int16_t> integer_value(std::string_view piece) {
  return integer_of(scan_copy(piece));
}

double number_value(std::string_view piece) { return number_of(scan_copy(piece), piece); }

namespace {

// Prints "Parsing data file...", then writes the cells that `cells(out, label)` makes
// onto the worksheet `sheet`, each label through `label`: as its bytes are, or
// converted to the code page of `rules`.
template <typename Cells>
LabelLosses write_sheet(const platform::File& sheet, const std::string& path, const RunState& run,
                        platform::System& sys, const CellRules& rules, Cells&& cells) {
  if (!run.quiet) to_stdout(sys, notice(Notice::Parsing));
  constexpr std::size_t kBuffer = 256u << 10;
  static_assert(kBuffer >= kLongestRecord);
  Writer out = Writer::onto(sys, sheet, path, Failure::CellsWrite, kBuffer);
  LabelLosses losses;
  if (rules.coding.page != nullptr) {
    cells(out, CellPut<true>{out, rules.coding, losses});
  } else {
    cells(out, CellPut<false>{out, rules.coding, losses});
  }
  // LibreOffice Calc opens no worksheet of fewer than five records. One of fewer than
  // two cells gets two more after them, which set what every worksheet has unset, and
  // which the other readers pass over.
  if (fewer_than_two_records(out)) out.put(kFewCellsRecords);
  out.finish();
  return losses;
}

// The cell pass over the column files 0 to end_col, or their lines in memory:
// `read(column, parse)` hands `parse` a reading of the column's lines, a block at a time.
template <typename ReadColumn>
LabelLosses write_columns(const platform::File& sheet, const std::string& path, const RunState& run,
                          platform::System& sys, const CellRules& rules, ReadColumn&& read) {
  return write_sheet(sheet, path, run, sys, rules, [&](Writer&, const auto& label) {
    // One block of a column file and the line carried over from the block before.
    const std::unique_ptr<char[]> buf(new char[kBlock + kCarry]);
    const std::span<char> room(buf.get(), kBlock + kCarry);
    if (rules.widths != nullptr) rules.widths->fill(0);
    for (std::int16_t column = 0; column <= run.end_col; ++column) {
      const auto col = static_cast<std::uint16_t>(column);
      const ColumnTyping typing = column_typing(rules.typing, column);
      if (typing.plain() && rules.widths == nullptr) {
        read(column, [&](auto&& block) {
          return rules.tagged ? parse_column<true>(block, label, col, room)
                              : parse_column<false>(block, label, col, room);
        });
        continue;
      }
      // A column the options type, or measure: no column is narrowed, so only the cells
      // wider than a reader's default are measured.
      std::uint16_t widest = kDefaultWidth;
      const auto typed = label.typed(typing, rules.widths != nullptr ? &widest : nullptr);
      read(column, [&](auto&& block) {
        return rules.tagged ? parse_column<true>(block, typed, col, room)
                            : parse_column<false>(block, typed, col, room);
      });
      if (rules.widths != nullptr) (*rules.widths)[static_cast<std::size_t>(column)] = widest;
    }
  });
}

// A column's lines in memory, in chunks that never move: the room does not double as
// they grow, so that the lines of all columns take little more than their bytes.
class HeldColumn {
 public:
  void append(std::string_view line) {
    while (!line.empty()) {
      if (used_ == kChunk) {
        chunks_.emplace_back(new char[kChunk]);
        used_ = 0;
      }
      const std::size_t n = std::min(line.size(), kChunk - used_);
      std::memcpy(chunks_.back().get() + used_, line.data(), n);
      used_ += n;
      line.remove_prefix(n);
    }
  }
  /// Copies the bytes from `at` on into `into`, as many as fit, and moves `at` past them.
  std::size_t read(std::size_t& at, std::span<std::uint8_t> into) const {
    const std::size_t size = chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + used_;
    std::size_t n = 0;
    while (n < into.size() && at < size) {
      const std::size_t in_chunk = at % kChunk;
      const std::size_t k = std::min({into.size() - n, kChunk - in_chunk, size - at});
      std::memcpy(into.data() + n, chunks_[at / kChunk].get() + in_chunk, k);
      n += k;
      at += k;
    }
    return n;
  }

 private:
  static constexpr std::size_t kChunk = 16u << 10;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = kChunk;  // of the last chunk
};

// A word's cell, from `word`, its `len` characters and the one after them (a space or
// line feed), readable for 16 bytes from its start: as the cell pass makes it of the
// word's line in a column file.
#if defined(__SSE2__)
// The classes of the 16 characters from `p`, one bit each, from one load: the same
// classes as kClassifier's (short_classes_agree checks it for every byte).
struct ShortClasses {
  unsigned letters, digits, stops;
};
[[gnu::always_inline]] inline ShortClasses short_classes(const char* p) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // x - lo lies below hi - lo + 1, unsigned, as a signed comparison moved by 128.
  const auto within = [](__m128i x, char lo, char hi) {
    const __m128i moved = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo + 128)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(hi - lo + 1 - 128)));
  };
  const __m128i letters = within(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 'z');
  return {static_cast<unsigned>(_mm_movemask_epi8(letters)),
          static_cast<unsigned>(_mm_movemask_epi8(within(c, '0', '9'))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('.'))))};
}

// The classes of one load are the table's, for every byte.
bool short_classes_agree() {
  for (unsigned b = 0; b < 256; ++b) {
    char v[16];
    std::memset(v, static_cast<int>(b), sizeof v);
    const ShortClasses k = short_classes(v);
    if ((k.letters == 0xFFFFu) != (kClass[b] == kLetter) ||
        (k.digits == 0xFFFFu) != (kClass[b] == kDigit) ||
        (k.stops == 0xFFFFu) != (kClass[b] == kStop) ||
        (k.letters | k.digits | k.stops) != ((kClass[b] != 0) ? 0xFFFFu : 0u))
      return false;
  }
  return true;
}

// 10^0 to 10^15.
constexpr std::array<std::uint64_t, 16> kShortPowers = [] {
  std::array<std::uint64_t, 16> p{};
  std::uint64_t v = 1;
  for (std::uint64_t& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

// The value of the `n` (0 to 15) digits from `p`, which can be read for 16 bytes.
[[gnu::always_inline]] inline std::uint64_t short_digits(const char* p, int n) {
  if (n <= 8) return n == 0 ? 0 : digits_value(bytes::load8(p), n);
  return digits_value(bytes::load8(p), 8) * kPowers[n - 8] +
         digits_value(bytes::load8(p + 8), n - 8);
}

// A word of fewer than 16 characters, digits with at most one full stop and a sign
// before them, has its cell written from the classes of one load; false for any other,
// which the value readings take. The same cells as write_value writes.
[[gnu::always_inline]] inline bool write_short_value(Writer& out, std::uint16_t col,
                                                     std::uint16_t row, const char* word,
                                                     std::size_t len, const ShortClasses& k) {
  const unsigned all = (1u << len) - 1;
  const bool sign = word[0] == '-' || word[0] == '+';
  const unsigned body = all & ~static_cast<unsigned>(sign);
  const unsigned digits = k.digits & body, stops = k.stops & body;
  if (digits == 0 || (digits | stops) != body || (stops & (stops - 1)) != 0) return false;
  const bool minus = word[0] == '-';
  const int from = sign ? 1 : 0;
  if (stops == 0) {
    const std::uint64_t v = short_digits(word + from, static_cast<int>(len) - from);
    if (v <= (minus ? 32768u : 32767u)) {
      const auto n = static_cast<std::int32_t>(v);
      put_integer(out, col, row, static_cast<std::int16_t>(minus ? -n : n));
    } else {
      const auto value = static_cast<double>(v);
      put_number(out, col, row, minus ? -value : value);
    }
    return true;
  }
  const int at = std::countr_zero(stops), after = static_cast<int>(len) - at - 1;
  const std::uint64_t v = short_digits(word + from, at - from) * kShortPowers[after] +
                          short_digits(word + at + 1, after);
  double value = static_cast<double>(v);
  if (after != 0) value /= kExactPowers[static_cast<std::size_t>(after)];
  put_number(out, col, row, minus ? -value : value);
  return true;
}
#endif

template <bool encode>
[[gnu::always_inline]] inline void write_word(Writer& out, std::uint16_t col, std::uint16_t row,
                                              const char* word, std::size_t len,
                                              const CellPut<encode>& label) {
  const std::string_view line(word, len + 1);
#if defined(__SSE2__)
  if (len < 16 && FLT_EVAL_METHOD == 0) {
    const ShortClasses k = short_classes(word);
    if (write_short_value(out, col, row, word, len, k)) return;
    // Any other word with a letter, or none of the classes, is a label.
    const unsigned all = (1u << len) - 1;
    if ((k.letters & all) != 0 || ((k.digits & all) == 0)) {
      label(col, row, std::string_view(word, len));
      return;
    }
  }
#endif
  if (len < 16) {
    const std::uint64_t v0 = bytes::load8(word);
    Tally tally;
    if (len < 8) {
      tally = tally8(v0, bytes::bytes_before(std::uint64_t{0x80} << (8 * len)) & kHighBits);
    } else {
      const std::uint64_t v1 = bytes::load8(word + 8);
      tally = tally8(v0, kHighBits) +
              tally8(v1, bytes::bytes_before(std::uint64_t{0x80} << (8 * (len - 8))) & kHighBits);
    }
    if (!write_value<true>(out, col, row, line, type_of(tally)))
      label(col, row, std::string_view(word, len));
    return;
  }
  const std::string_view piece = line.substr(0, kMaxPiece);
  if (!(line.size() > kMaxPiece && write_long_number(out, col, row, line)) &&
      !write_value(out, col, row, piece, parse(piece)))
    label(col, row, std::string_view(word, len));
}

// The same for a column that the options type or measure.
template <bool encode>
void write_word(Writer& out, std::uint16_t col, std::uint16_t row, const char* word,
                std::size_t len, const CellPut<encode, true>& label) {
  const std::string_view line(word, len + 1);
  if (label.typing.labels) {
    label(col, row, std::string_view(word, len));
    return;
  }
#if defined(__SSE2__)
  // The short words as the rule without options reads them, but for the full stop of
  // the decimal comma; a word with a letter is a label, as every form of -n has none.
  if (len < 16 && FLT_EVAL_METHOD == 0) {
    const ShortClasses k = short_classes(word);
    const unsigned all = (1u << len) - 1;
    if ((!label.typing.decimal_comma || (k.stops & all) == 0) &&
        write_short_value(out, col, row, word, len, k)) {
      label.measure_word(std::string_view(word, len));
      return;
    }
    if ((k.letters & all) != 0) {
      label(col, row, std::string_view(word, len));
      return;
    }
  }
#endif
  const std::string_view piece = line.substr(0, kMaxPiece);
  if (!(line.size() > kMaxPiece && label.long_number(col, row, line)) &&
      !label.value(col, row, piece, parse(piece)))
    label(col, row, std::string_view(word, len));
}

// The word of the kept rows that begins at `from` or past the spaces there, up to the
// space or line feed that ends it: a long number word as the text writes it.
std::string_view written_word(std::string_view text, std::size_t from) {
  while (from < text.size() && text[from] == ' ') ++from;
  std::size_t end = from;
  while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
  return text.substr(from, end - from);
}

// The default mode's cells straight from the kept rows, column by column: each row's
// next word is taken where its last one ended (columns::RowWords), and becomes its cell
// at once.
constexpr std::size_t kRowsAhead = 16;

// A band of the kept rows, whose cells are made a column at a time: all rows on one
// thread, or one band a lane (cell_lanes.h).
template <bool encode>
struct WordBand {
  std::string_view text;
  std::span<columns::RowWords> rows;  // the band's cursors
  std::size_t first_row;              // the row of rows[0]
  columns::CutUnit cut;
  const CellRules& rules;
  LabelCoding coding;
  LabelLosses& losses;
  ColumnWidths* widths;  // where each column's widest cell of the band goes, if measured
  columns::NumberForm form{};
  std::string line{};  // a long number's short form and its line feed, and room to read

  // The cells of `column` in the band's rows onto `out`.
  void column(Writer& out, std::size_t column) {
    // Held here, not read through `this` anew after each cell's bytes are stored.
    const std::string_view text = this->text;
    const std::span<columns::RowWords> rows = this->rows;
    const std::size_t first_row = this->first_row;
    const columns::CutUnit cut = this->cut;
    const auto col = static_cast<std::uint16_t>(column);
    const CellPut<encode> plain{out, coding, losses};
    const ColumnTyping typing = column_typing(rules.typing, static_cast<std::int16_t>(column));
    std::uint16_t widest = kDefaultWidth;
    const auto gather = [&](const auto& label) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each row's next word lies a line away from the last row's: asked for early, it
        // comes from memory while the rows before are typed.
        if (r + kRowsAhead < rows.size())
          __builtin_prefetch(text.data() + rows[r + kRowsAhead].position());
        columns::RowWords& words = rows[r];
        if (words.done()) continue;  // the line has no more words: no cell
        const auto row = static_cast<std::uint16_t>(first_row + r);
        const std::size_t from = words.position();
        const columns::Word w = words.next(text, form, cut);
        if (w.kind == columns::Word::Kind::Plain) [[likely]] {
          write_word(out, col, row, w.text.data(), w.text.size(), label);
        } else if (w.kind == columns::Word::Kind::Piece) {
          label(col, row, w.text);
        } else if (typing.labels) {  // a long number kept as written, a label cut as any
          label(col, row, written_word(text, from));
        } else {  // a long number's short form, typed as its line in a column file is
          write_word(out, col, row, columns::word_line(line, w.text).data(), w.text.size(), label);
        }
      }
    };
    if (typing.plain() && widths == nullptr) {
      gather(plain);
    } else {
      // A column the options type, or measure: only cells wider than a reader's default.
      gather(plain.typed(typing, widths != nullptr ? &widest : nullptr));
      if (widths != nullptr) (*widths)[column] = widest;
    }
  }
};

// The cells of the rows of `rows` in lanes of `bands` (see cell_lanes.h), their losses
// added to `losses` and their widths to `rules`; false, having written nothing, when
// the lanes cannot be had.
template <bool encode>
bool gather_in_lanes(Writer& out, const CellPut<encode>& plain, std::string_view text,
                     std::span<columns::RowWords> rows, std::span<const RowBand> bands,
                     bool own_band, std::int16_t end_col, columns::CutUnit cut,
                     const CellRules& rules) {
  std::vector<LabelLosses> losses(bands.size());
  std::vector<ColumnWidths> widths(rules.widths != nullptr ? bands.size() : 0);
  std::vector<WordBand<encode>> makers;
  makers.reserve(bands.size());
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const RowBand band = bands[i];
    makers.push_back({.text = text,
                      .rows = rows.subspan(band.from, band.to - band.from),
                      .first_row = band.from,
                      .cut = cut,
                      .rules = rules,
                      .coding = plain.coding,
                      .losses = losses[i],
                      .widths = widths.empty() ? nullptr : &widths[i]});
    if (!widths.empty()) widths[i].fill(0);
  }
  if (!write_in_lanes(out, std::span(makers), static_cast<std::size_t>(end_col) + 1, own_band))
    return false;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    plain.losses.cut += losses[i].cut;
    plain.losses.unmapped += losses[i].unmapped;
    if (rules.widths != nullptr)
      for (std::size_t c = 0; c < rules.widths->size(); ++c)
        (*rules.widths)[c] = std::max((*rules.widths)[c], widths[i][c]);
  }
  return true;
}

template <bool encode>
void gather_words(Writer& out, const CellPut<encode>& plain, std::string_view text,
                  std::int16_t end_col, columns::CutUnit cut, const CellRules& rules) {
  std::vector<columns::RowWords> rows = columns::RowWords::rows_of(text, kMaxRow + 1);
  if (rules.widths != nullptr) rules.widths->fill(0);
  if (const LanePlan plan = lanes_for(rules.lanes, rows.size(), text.size()); plan.lanes > 1) {
    // The lanes start from the rows' cursors as they are; one thread starts from them
    // too where the lanes cannot be had.
    std::optional<std::vector<columns::RowWords>> again;
    bool spread = false;
    try {
      again.emplace(rows);
      const std::vector<RowBand> bands =
          bands_of(rows.size(), text.size(), plan.lanes, plan.first,
                   [&](std::size_t r) { return rows[r].position(); });
      spread = gather_in_lanes(out, plain, text, std::span(*again), bands, plan.first != 0, end_col,
                               cut, rules);
    } catch (const std::bad_alloc&) {
      // Memory for the lanes, or a thread, could not be had: one thread makes the cells.
      if (out.size() != 0) throw;
    }
    if (spread) return;
    if (rules.widths != nullptr) rules.widths->fill(0);
  }
  WordBand<encode> all{.text = text,
                       .rows = std::span(rows),
                       .first_row = 0,
                       .cut = cut,
                       .rules = rules,
                       .coding = plain.coding,
                       .losses = plain.losses,
                       .widths = rules.widths};
  for (std::int16_t column = 0; column <= end_col; ++column)
    all.column(out, static_cast<std::size_t>(column));
}

}  // namespace

bool short_classes_match_the_classifier() {
#if defined(__SSE2__)
  return short_classes_agree();
#else
  return true;
#endif
}

LabelLosses write_cells(const platform::File& sheet, const RunState& run, Scratch& scratch,
                        platform::System& sys, const CellRules& rules) {
  return write_columns(
      sheet, scratch.worksheet_path(), run, sys, rules, [&](std::int16_t column, auto&& parse) {
        const std::string name = column_file_name(column);
        auto in = scratch.open_in_work_directory(name, platform::Mode::Read);
        if (!in) stop(Failure::CellsColumnOpen, {name, platform::reason(in.error())});
        const int e = parse([&](std::span<std::uint8_t> into) { return sys.read(*in, into); });
        (void)sys.close(*in);  // read only: nothing to lose
        if (e != 0) stop(Failure::CellsColumnRead, {name, platform::reason(e)});
      });
}

LabelLosses write_held_cells(const platform::File& sheet, const RunState& run,
                             const columns::HeldText& held, Scratch& scratch, platform::System& sys,
                             const CellRules& rules) {
  const std::string_view kept = held.text->text();
  if (held.layout.kind == columns::Layout::Kind::Words)
    return write_sheet(sheet, scratch.worksheet_path(), run, sys, rules,
                       [&](Writer& out, const auto& label) {
                         gather_words(out, label, kept, run.end_col, held.layout.cut, rules);
                       });
  // The column lines of the kept rows, gathered in memory as the column files would
  // hold them: all columns in one pass over the kept rows, or, where memory runs short,
  // in passes over bands of fewer columns, each gathered as the cells reach it.
  std::vector<HeldColumn> lines(static_cast<std::size_t>(run.end_col) + 1);
  std::int64_t band = static_cast<std::int64_t>(run.end_col) + 1;
  std::int64_t gathered = 0;  // the columns before it are gathered
  const auto gather = [&](std::int64_t from) {
    for (;;) {
      const std::int64_t to = std::min<std::int64_t>(from + band, run.end_col + 1);
      try {
        columns::TextReader text(kept);
        columns::scan_layout(text, held.layout, run.end_col,
                             [&](std::int64_t col, std::string_view line) {
                               if (col >= from && col < to)
                                 lines[static_cast<std::size_t>(col)].append(line);
                             });
        gathered = to;
        return;
      } catch (const std::bad_alloc&) {
        for (std::int64_t col = from; col < to; ++col)
          lines[static_cast<std::size_t>(col)] = HeldColumn();
        if (band == 1) throw;  // not even one column's lines fit
        band = std::max<std::int64_t>(1, band / 8);
      }
    }
  };
  // Gathered once the worksheet's writing has the memory it needs.
  return write_columns(
      sheet, scratch.worksheet_path(), run, sys, rules, [&](std::int16_t column, auto&& parse) {
        if (column >= gathered) gather(column);
        HeldColumn& column_lines = lines[static_cast<std::size_t>(column)];
        std::size_t at = 0;
        (void)parse([&](std::span<std::uint8_t> into) -> platform::Result<std::size_t> {
          return column_lines.read(at, into);
        });
        column_lines = HeldColumn();
      });
}

}  // namespace keldy::worksheet
