/*
 * Turns a comma-separated list of column numbers and ranges into a bitset in which column 1 is bit
 * 0. The parser takes one item at a time off the front of the text, splits it at its first dash
 * and has the digit reader turn each end into a number. One bad item rejects the whole list, and
 * nothing is returned of the items before it.
 */
#include "worksheet/column_list.h"

#include <algorithm>
#include <cstddef>

namespace keldy::worksheet {
namespace {

// A column number of `text` from 1: digits, held at a billion, which names no column
// either; nullopt for no digits.
std::optional<std::size_t> column_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), 1000000000);
  }
  return n;
}

}  // namespace

std::optional<ColumnList> ColumnList::parse(std::string_view text) {
  ColumnList list;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma this takes all that remains. A trailing comma leaves an empty last item,
    // which is refused because it has no digits.
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    std::optional<std::size_t> first, last;
    if (dash == std::string_view::npos) {
      first = last = column_number(item);
    } else {
      const std::string_view from = item.substr(0, dash), to = item.substr(dash + 1);
      if (from.empty() && to.empty()) return std::nullopt;  // `-` alone
      first = from.empty() ? std::optional<std::size_t>(1) : column_number(from);
      last = to.empty() ? std::optional<std::size_t>(kMaxCol + 1) : column_number(to);
    }
    if (!first || !last || *first == 0 || *last < *first) return std::nullopt;
    // `3-5` sets bits 2, 3 and 4. The bound stops a huge end from looping past the bitset, where
    // `set` would throw.
    for (std::size_t c = *first; c <= std::min<std::size_t>(*last, kMaxCol + 1); ++c)
      list.named_.set(c - 1);
    if (comma == std::string_view::npos) return list;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace keldy::worksheet
