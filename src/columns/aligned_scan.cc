#include "columns/aligned_scan.h"

#include <algorithm>

namespace keldy::columns {

Counts analyse_aligned(TextReader& in, AlignedLayout& edges) {
  Counts c;
  std::uint64_t line = 0, longest = 0;
  for_each_line(
      in,
      [&](std::string_view piece) {
        edges.add_piece(piece);
        line += piece.size();
      },
      [&](bool ended) {
        edges.end_line();
        longest = std::max(longest, line);
        line = 0;
        c.line_feeds += ended ? 1 : 0;
        return true;
      });
  edges.finish();
  c.most_boundaries = c.last_word_col =
      edges.columns() == 0 ? 0 : static_cast<std::int64_t>(edges.columns()) - 1;
  c.cell = static_cast<std::int64_t>(std::min<std::uint64_t>(longest, kHeldBytes)) + 1;
  return c;
}

}  // namespace keldy::columns
