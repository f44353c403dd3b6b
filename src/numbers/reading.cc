/*
 * Wraps the header's inline typing and value readings as plain functions, and checks the 16-byte
 * classes against kClass.
 */
#include "numbers/reading.h"

#include <cstring>

namespace keldy::numbers {

CellType parse(std::string_view piece) {
  Tally tally;
  // The last character is never typed: "12\n" gives n = 2. An empty piece must not reach size() -
  // 1, which would wrap.
  const std::size_t n = piece.empty() ? 0 : std::min<std::size_t>(piece.size() - 1, 255);
  for (std::size_t cnt = 0; cnt < n; ++cnt) {
    const unsigned k = kClass[static_cast<unsigned char>(piece[cnt])];
    tally.seen |= k;
    tally.points += k == kPoint;
  }
  return type_of(tally);
}

std::optional<std::int16_t> integer_value(std::string_view piece) {
  return integer_of(scan_copy(piece));
}

// scan_copy points `from` back into `piece`, so number_of never reads its freed padded copy.
double number_value(std::string_view piece) { return number_of(scan_copy(piece), piece); }

bool short_classes_match_the_classifier() {
#if defined(__SSE2__)
  // The classes of one load are the table's, for every byte.
  for (unsigned b = 0; b < 256; ++b) {
    char v[16];
    std::memset(v, static_cast<int>(b), sizeof v);
    const ShortClasses k = short_classes(v);
    if ((k.letters == 0xFFFFu) != (kClass[b] == kLetter) ||
        (k.digits == 0xFFFFu) != (kClass[b] == kDigit) ||
        (k.points == 0xFFFFu) != (kClass[b] == kPoint) ||
        (k.letters | k.digits | k.points) != ((kClass[b] != 0) ? 0xFFFFu : 0u))
      return false;
  }
#endif
  return true;
}

}  // namespace keldy::numbers
