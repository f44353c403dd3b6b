/*
 * Counts the characters a cell takes when shown, from which column widths are measured. Labels and
 * integers are answered inside the switch; a number goes on to a chain of format tests, where the
 * first match decides and the general format takes the rest.
 */
#include "worksheet/typing.h"

#include <cstdio>
#include <string>

namespace keldy::worksheet {

std::size_t shown_width(const TypedCell& cell, std::string_view text, bool utf8) {
  switch (cell.kind) {
    case TypedCell::Kind::Label: {
      if (!utf8) return text.size();
      std::size_t n = 0;
      // Skips UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9 count as one character.
      for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
      return n;
    }
    case TypedCell::Kind::Integer:
      return std::to_string(cell.integer).size();
    case TypedCell::Kind::Number:
      break;
  }
  const double v = cell.number;
  const unsigned kind = (cell.format >> 4u) & 7u, decimals = cell.format & 15u;
  // Without a buffer, snprintf returns the length the text would have; a negative result, its
  // error, counts as 0.
  const auto length = [](int n) { return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n); };
  if (cell.format == kDateFormat || cell.format == kLongTimeFormat) return 8;
  if (cell.format == kShortTimeFormat) return 5;
  if (kind == static_cast<unsigned>(FormatKind::Percent))
    return length(std::snprintf(nullptr, 0, "%.*f%%", static_cast<int>(decimals), v * 100));
  if (kind == static_cast<unsigned>(FormatKind::Currency))
    return 1 + length(std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), v));
  if (kind == static_cast<unsigned>(FormatKind::Fixed) ||
      kind == static_cast<unsigned>(FormatKind::Comma))
    return length(std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), v));
  // The general format, as many digits as a double tells for sure.
  return length(std::snprintf(nullptr, 0, "%.15G", v));
}

}  // namespace keldy::worksheet
