// The two readings of the aligned mode: the edges of the columns and the counts, then
// each cell handed to its column file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "columns/aligned_layout.h"
#include "columns/analysis.h"
#include "columns/column_files.h"
#include "columns/delimited.h"
#include "columns/field_scan.h"
#include "columns/text_reader.h"
#include "run/state.h"

namespace keldy::columns {

/// Hands each line of the text to `line(text, ended)`, without its line feed; `ended`
/// tells whether a line feed ended it. A text that ends in a line feed ends there; the
/// text from the last line feed to its end is a last line otherwise. `line` returns
/// false to stop the reading.
template <typename Line>
void for_each_line(TextReader& in, Line&& line) {
  std::string held;  // a line that goes on past the run the reader handed out
  for (std::string_view text; !(text = in.rest()).empty();) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t feed = text.find('\n', at);
      if (feed == std::string_view::npos) {
        held.append(text.substr(at));
        break;
      }
      std::string_view whole = text.substr(at, feed - at);
      if (!held.empty()) {
        held.append(whole);
        whole = held;
      }
      const bool more = line(whole, true);
      held.clear();
      at = feed + 1;
      if (!more) {
        in.skip(at);
        return;
      }
    }
    in.skip(text.size());
  }
  if (!held.empty()) (void)line(std::string_view(held), false);
}

/// The first reading: every line to `edges`, then its finish(); the counts as
/// analyse() counts lines and words: line_feeds the lines ended by a line feed,
/// most_boundaries and last_word_col the highest column the edges give, cell the
/// longest line.
Counts analyse_aligned(TextReader& in, AlignedLayout& edges);

/// Reads the text and hands each column line to `put(column, line)` as scan_words()
/// does: cell j of line i, as `edges` finds it, as line i of column file j, its line
/// as the field modes write a field's, and after each line that a line feed ends, a
/// placeholder for every column from after its last cell up to `end_col`. Columns above
/// `end_col` and lines above kMaxRow are not put.
template <typename Put>
void scan_aligned(TextReader& in, const AlignedLayout& edges, std::int16_t end_col, Put&& put) {
  std::vector<AlignedCell> cells;
  std::array<char, kLongestColumnLine + 16> buf{};
  std::string number;
  std::int64_t row = 0;
  for_each_line(in, [&](std::string_view line, bool ended) {
    edges.cells(static_cast<std::size_t>(row), line, cells);
    std::int64_t next_col = 0;
    for (const AlignedCell& cell : cells) {
      const auto col = static_cast<std::int64_t>(cell.column);
      if (col > end_col) break;
      for (; next_col < col; ++next_col)
        put(next_col, std::string_view(kPaddedPlaceholder.data(), sizeof kPlaceholder - 1));
      next_col = col + 1;
      const std::string_view text = cell.text;
      if (!text.empty() && text.size() < 16 && text.data() + 16 <= line.data() + line.size()) {
        // Most cells: short, trimmed, no line feed in them, and 16 bytes of the line from
        // their start, copied at once.
        std::memcpy(buf.data(), text.data(), 16);
        buf[text.size()] = '\n';
        put(col, std::string_view(buf.data(), text.size() + 1));
        continue;
      }
      Field f;
      f.record = row;
      f.column = col;
      f.size = text.size();
      f.text = text.substr(0, kHeldBytes);
      if (f.size > kMaxLabel) {
        number = number_form(text);
        f.number = number;
      }
      put(col, column_line(f, buf));
    }
    if (ended)
      for (; next_col <= end_col; ++next_col)
        put(next_col, std::string_view(kPaddedPlaceholder.data(), sizeof kPlaceholder - 1));
    return ++row <= kMaxRow;
  });
}

}  // namespace keldy::columns
