// The word scan that both splits place their words by.
#pragma once

#include <cstdint>
#include <string_view>

#include "columns/column_files.h"
#include "platform/text_reader.h"
#include "run/state.h"

namespace keldy::columns {

/// Reads the text and hands each column line to `put(column, line)`: every word, in
/// STR_BUFF, as the word and its line feed; then, after each line ended by a line
/// feed, a placeholder for every column from after the line's last word up to
/// NUMCOLS, so that word j of text line i is always line i of column file j.
///
/// Words: spaces are passed over, so a word's column is its position on its line;
/// every pass yields a word, the empty one included (a blank line, spaces at the end
/// of a line, the end after a final line feed); a run longer than 255 characters is
/// cut after 255, its 256th character is dropped and the rest is the next word.
/// Columns above NUMCOLS and rows above kMaxRow reach no worksheet and are not put.
template <typename Put>
void scan_words(platform::TextReader& in, Put&& put) {
  const std::int64_t last_col = NUMCOLS;
  std::int64_t row = 0, col_cnt = 0;
  int ch = 0;
  for (;;) {
    if (ch == '\n') {
      for (; col_cnt <= last_col; ++col_cnt) put(col_cnt, std::string_view(kPlaceholder, 2));
      col_cnt = 0;
      if (++row > kMaxRow) return;
    }
    do ch = in.next();
    while (ch == ' ');
    std::size_t b_cnt = 0;
    while (b_cnt < 255 && ch != '\n' && ch != ' ' && ch != platform::kEof) {
      STR_BUFF[b_cnt++] = static_cast<char>(ch);
      ch = in.next();
    }
    if (col_cnt <= last_col) {
      STR_BUFF[b_cnt] = '\n';
      put(col_cnt, std::string_view(STR_BUFF.data(), b_cnt + 1));
    }
    std::fill_n(STR_BUFF.begin(), b_cnt + 1, '\0');  // all zeros between words
    ++col_cnt;
    if (ch == platform::kEof) return;
  }
}

}  // namespace keldy::columns
