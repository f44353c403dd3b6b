// The word scan that both splits place their words by.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "columns/column_files.h"
#include "columns/text_reader.h"
#include "common/byte_scan.h"
#include "run/state.h"

namespace keldy::columns {

/// Reads the text and hands each column line to `put(column, line)`: every word, in
/// word_bytes, as the word and its line feed; then, after each line ended by a line
/// feed, a placeholder for every column from after the line's last word up to
/// `end_col`, so that word j of text line i is always line i of column file j. Every
/// `line` can be read for 16 bytes from its start, whatever its size, so that `put`
/// may copy a fixed 16 bytes (Writer::put_short).
///
/// Words: spaces are passed over, so a word's column is its position on its line;
/// every pass yields a word, the empty one included (a blank line, spaces at the end
/// of a line, the end after a final line feed); a run longer than 255 characters is
/// cut after 255, its 256th character is dropped and the rest is the next word.
/// Columns above `end_col` and rows above kMaxRow reach no worksheet and are not put.
template <typename Put>
void scan_words(TextReader& in, std::int16_t end_col, Put&& put) {
  const std::int64_t last_col = end_col;
  // The word being read. Its bytes past the word are zero between words (see below).
  alignas(8) std::array<char, 257> word_bytes{};
  std::int64_t row = 0, col = 0;
  int ch = 0;  // the character that ended the last word, read and handed out
  // The text is scanned a buffered run at a time, from `at` in `text`, not a character
  // at a time: this loop sees every character of the text, and a call for each would
  // cost more than the scan itself.
  std::string_view text = in.rest();
  std::size_t at = 0;
  const auto next_run = [&] {  // false at the end of the text
    in.skip(text.size());
    text = in.rest();
    at = 0;
    return !text.empty();
  };
  for (;;) {
    if (ch == '\n') {
      for (; col <= last_col; ++col)
        put(col, std::string_view(kPaddedPlaceholder.data(), sizeof kPlaceholder - 1));
      col = 0;
      if (++row > kMaxRow) {
        in.skip(at);
        return;
      }
    }
    do {  // spaces are passed over
      while (at < text.size() && text[at] == ' ') ++at;
    } while (at == text.size() && next_run());
    std::size_t word_len = 0;
    bool lf_put = false;
    for (;;) {  // the word, across buffered runs
      if (at == text.size() && !next_run()) {
        ch = kEof;
        break;
      }
      const char* const from = text.data() + at;
      const std::size_t left = text.size() - at;
      const std::size_t limit = std::min(left, 255 - word_len);
      std::size_t n = 0;
      // Eight characters at a time while they fit in the word, each eight put into
      // word_bytes with one store; the word's last store holds its line feed and zeros
      // after it. A put that reads word_bytes eight bytes at a time then gets its bytes
      // straight from those stores, and nothing else writes there between words.
      for (; n + 8 <= limit; n += 8) {
        const std::uint64_t v = bytes::load8(from + n);
        const std::uint64_t ends = bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\n');
        if (ends != 0) {
          const int k = std::countr_zero(ends) / 8;
          const std::uint64_t word = v & ((std::uint64_t{1} << (8 * k)) - 1);
          bytes::store8(word_bytes.data() + word_len + n, word | (std::uint64_t{'\n'} << (8 * k)));
          n += static_cast<std::size_t>(k);
          lf_put = true;
          break;
        }
        bytes::store8(word_bytes.data() + word_len + n, v);
      }
      if (!lf_put)
        for (; n < limit && from[n] != ' ' && from[n] != '\n'; ++n)
          word_bytes[word_len + n] = from[n];
      word_len += n;
      at += n;
      if (n < left) {
        // A space or line feed ends the word, or, after 255 characters, the 256th
        // character, whatever it is, which is read and dropped.
        ch = static_cast<unsigned char>(text[at++]);
        break;
      }
    }
    if (!lf_put) word_bytes[word_len] = '\n';
    if (col <= last_col) put(col, std::string_view(word_bytes.data(), word_len + 1));
    // All zeros between words, eight bytes at a time, as they were put; the first
    // sixteen always, which costs less than a test of the word's length.
    bytes::store8(word_bytes.data(), 0);
    bytes::store8(word_bytes.data() + 8, 0);
    for (std::size_t i = 16; i <= word_len; i += 8) bytes::store8(word_bytes.data() + i, 0);
    ++col;
    if (ch == kEof) return;
  }
}

}  // namespace keldy::columns
