// The reading of numbers, written once for every mode, the options and wq1dump: what a
// letter, a digit and a full stop are (the classifier), the typing rule of a word
// (parse), the two value readings (an integer, a number) in one pass over its
// characters, and the typing and reading of a short word from one load of 16 bytes.
// The cell pass inlines all of it into its loop, so it lives in this header; the short
// form of a long number (number_form.h) and the forms of the options (forms.h) read
// with the same classes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_scan.h"

namespace keldy::numbers {

/// What `parse` makes of a word. (Not the record opcodes: those are INTEGER 13,
/// NUMBER 14 and LABEL 15.)
enum class CellType : std::int16_t {
  Number = 1,   ///< a digit, exactly one full stop, no letter
  Integer = 2,  ///< a digit, no full stop, no letter
  Label = 3,    ///< any other word, the empty one included
};

/// The type of a line piece: the word and the character after it, which is not
/// examined (the line feed, or for a long line its 254th character). A word of type
/// Number or Integer is written as one only when its value reading takes every
/// character the typing looked at; otherwise it is a label.
CellType parse(std::string_view piece);

/// The integer a piece reads as (white space, one sign, digits) when it lies in
/// -32768..32767; nullopt beyond, where the piece is written as number_value.
std::optional<std::int16_t> integer_value(std::string_view piece);

/// The number a piece reads as: white space, one sign, digits with at most one full
/// stop; the nearest double, 0 (or -0 after a minus) when no digit is read.
double number_value(std::string_view piece);

/// True when the classes that short words are typed by, 16 characters at a time, are
/// the classifier's for every byte.
bool short_classes_match_the_classifier();

/// White space, as the value readings pass over it before a number.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The classifier of the typing, the one place that says what a letter, a digit and a
// full stop are: ranges of characters and their class. Every way of typing or reading
// a word takes its classes from it, a character at a time through kClass and eight at
// a time through lanes_of.
constexpr std::uint8_t kLetter = 1, kDigit = 2, kPoint = 4;
struct ClassRange {
  unsigned char lo, hi;
  std::uint8_t cls;
};
constexpr ClassRange kClassifier[] = {
    {'A', 'Z', kLetter}, {'a', 'z', kLetter}, {'0', '9', kDigit}, {'.', '.', kPoint}};

inline constexpr std::array<std::uint8_t, 256> kClass = [] {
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
        (lanes_of<kPoint>(v) == all) != (kClass[b] == kPoint))
      return false;
  }
  return true;
}
static_assert(classes_agree());

// What the typing counts of a word: the classes seen, and the full stops.
struct Tally {
  unsigned seen = 0, points = 0;
};

// The typing rule.
constexpr CellType type_of(Tally t) {
  if ((t.seen & kLetter) || !(t.seen & kDigit)) return CellType::Label;
  if (t.points == 1) return CellType::Number;
  return t.points == 0 ? CellType::Integer : CellType::Label;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The tally of eight characters, of those whose high bit is set in `word`.
[[gnu::always_inline]] inline Tally tally8(std::uint64_t v, std::uint64_t word) {
  Tally t;
  if (lanes_of<kLetter>(v) & word) t.seen |= kLetter;
  if (lanes_of<kDigit>(v) & word) t.seen |= kDigit;
  t.points = static_cast<unsigned>(bytes::count_high_bits(lanes_of<kPoint>(v) & word));
  return t;
}

inline Tally operator+(Tally a, Tally b) { return {a.seen | b.seen, a.points + b.points}; }

/// A digit of the classifier.
constexpr bool is_digit(unsigned char c) { return kClass[c] == kDigit; }

// Powers of ten that a double holds exactly.
inline constexpr std::array<double, 23> kExactPowers = [] {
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
  unsigned after_point = 0;   // digits after the full stop
  std::size_t integer_end = 0, number_end = 0;  // where each reading ends
  const char* from = nullptr;                   // the first digit or full stop
};

// The number that `count` (1 to 8) decimal digits make, held in the low bytes of `v`,
// the first digit lowest; the bytes above them are ignored.
constexpr std::uint32_t digits_value(std::uint64_t v, int count) {
  constexpr std::uint64_t kZeros = 0x3030303030303030ull;
  // Move the digits to the high bytes and put zero digits below them.
  v = (v << (8 * (8 - count))) | (kZeros >> (8 * count - 1) >> 1);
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
    v.after_point = static_cast<unsigned>(p - after);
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
inline ValueScan scan_copy(std::string_view piece) {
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
      v.after_point < kExactPowers.size()) {
    value = static_cast<double>(v.digits);
    if (v.after_point != 0) value /= kExactPowers[v.after_point];  // x / 1 is x, and slow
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

#if defined(__SSE2__)
// The classes of the 16 characters from `p`, one bit each, from one load: the same
// classes as kClassifier's (short_classes_agree checks it for every byte).
struct ShortClasses {
  unsigned letters, digits, points;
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

// 10^0 to 10^15.
inline constexpr std::array<std::uint64_t, 16> kShortPowers = [] {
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

/// The three cells of a short word, in the order of their opcodes (INTEGER, NUMBER,
/// LABEL).
enum class ShortCell : unsigned { Integer = 0, Number = 1, Label = 2 };

// What the classes of one load tell of a word of fewer than 16 characters.
struct ShortWord {
  ShortCell kind = ShortCell::Label;
  bool known = false;    // `kind` is the word's cell; else only the value readings tell
  bool numeric = false;  // digits with at most one full stop, a sign before them
  bool has_point = false;
  int from = 0;              // where the digits begin: after the sign
  int whole = 0, after = 0;  // of a numeric word: the digits before the full stop, and after it
  std::uint64_t digits = 0;  // of a numeric word: its digits as one number, the full stop left out
  bool minus = false;
  std::int16_t integer = 0;  // the integer cell's value, where it is one
  double number = 0;         // the number cell's value, where it is one
};

// A word of `len` (below 16) characters from `word`, which can be read for 16 bytes:
// digits with at most one full stop and a sign before them are a number or an integer,
// and a word with a letter, or without a digit, a label; the same cells as write_value
// writes. The type, and for a numeric word of at most eight characters both values, are
// found whatever the word, without a branch: the kinds of the words of a text follow no
// pattern a branch could learn. A longer numeric word, and every other word (white
// space, a second sign, a comma), is left to read_long_short_number and the value readings.
[[gnu::always_inline]] inline ShortWord short_word(const char* word, std::size_t len) {
  const ShortClasses k = short_classes(word);
  const unsigned all = (1u << len) - 1;
  const auto c0 = static_cast<unsigned char>(word[0]);
  // The character after the word is a space or a line feed: no sign when it is empty.
  const auto sign = static_cast<unsigned>((c0 == '-') | (c0 == '+'));
  const unsigned body = all & ~sign;
  const unsigned digits = k.digits & body, points = k.points & body;
  ShortWord s;
  const unsigned strays = ((digits | points) ^ body) | (points & (points - 1));
  s.numeric = (strays == 0) & (digits != 0);
  s.has_point = points != 0;
  const bool label = ((k.letters & all) != 0) | ((k.digits & all) == 0);
  s.known = (s.numeric & (len <= 8)) | label;
  s.minus = (c0 == '-') & (sign != 0);
  const int at = std::countr_zero(points | (1u << len));
  const int from = s.from = static_cast<int>(sign);
  s.whole = at - from;
  s.after = static_cast<int>(len) - at - static_cast<int>(s.has_point);
  // The digits of the first eight characters moved together over the full stop and the
  // sign, the first lowest.
  std::uint64_t w = bytes::load8(word);
  // The bytes before the full stop, all eight where it lies past them; without a full
  // stop the bytes after the word move, which no reading takes.
  const auto half = static_cast<unsigned>(4 * at);
  const std::uint64_t below = ((std::uint64_t{1} << half) << half) - 1;
  w = (w & below) | ((w >> 8u) & ~below);
  w >>= 8 * from;
  const int count = static_cast<int>(len) - from - static_cast<int>(s.has_point);
  s.digits = digits_value(w, ((count - 1) & 7) + 1);  // 1 to 8: any other word is not read
  // The integer cell for digits without a full stop that fit 16 bits, else the number:
  // both digits and power of ten exact, so one division gives the nearest double.
  const bool small = !s.has_point & (s.digits <= 32767u + s.minus);
  const auto magnitude = static_cast<std::uint16_t>(s.digits);
  const unsigned minus = s.minus;
  s.integer =
      std::bit_cast<std::int16_t>(static_cast<std::uint16_t>((magnitude ^ (0u - minus)) + minus));
  s.number = std::bit_cast<double>(
      std::bit_cast<std::uint64_t>(static_cast<double>(s.digits) /
                                   kExactPowers[static_cast<std::size_t>(s.after)]) |
      std::uint64_t{s.minus} << 63u);
  // As arithmetic, not a choice the compiler could make a branch of.
  s.kind = static_cast<ShortCell>(2u * label + static_cast<unsigned>(!(label | small)));
  return s;
}

// The cell of a numeric word (see short_word) of 9 to 15 characters, which short_word
// leaves unread: `s` holds its classes' findings, and gets its kind and value.
[[gnu::always_inline]] inline void read_long_short_number(const char* word, std::size_t len,
                                                          ShortWord& s) {
  const int from = s.from;
  const bool minus = s.minus;
  s.known = true;
  if (!s.has_point) {
    const std::uint64_t v = short_digits(word + from, static_cast<int>(len) - from);
    if (v <= (minus ? 32768u : 32767u)) {
      const auto n = static_cast<std::int32_t>(v);
      s.kind = ShortCell::Integer;
      s.integer = static_cast<std::int16_t>(minus ? -n : n);
    } else {
      const auto value = static_cast<double>(v);
      s.kind = ShortCell::Number;
      s.number = minus ? -value : value;
    }
    return;
  }
  const int at = from + s.whole, after = s.after;
  const std::uint64_t v = short_digits(word + from, at - from) * kShortPowers[after] +
                          short_digits(word + at + 1, after);
  double value = static_cast<double>(v);
  if (after != 0) value /= kExactPowers[static_cast<std::size_t>(after)];
  s.kind = ShortCell::Number;
  s.number = minus ? -value : value;
}
#endif

}  // namespace keldy::numbers
