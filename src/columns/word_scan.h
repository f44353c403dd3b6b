// The word scan that both splits place their words by.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <string>

#include "columns/column_files.h"
#include "columns/delimited.h"
#include "columns/text_reader.h"
#include "common/byte_scan.h"
#include "run/state.h"

namespace keldy::columns {

/// The most characters of a word that is one number cell although longer than 255: a
/// longer word is cut as any other is.
inline constexpr std::size_t kLongestNumberWord = 1024;

/// True when the characters of a run without spaces or line feeds, `run`, longer than
/// 255 and at most kLongestNumberWord, make one number cell: they read whole as a number
/// within a double's range. The word scan and the analysis both ask this of the same runs.
inline bool long_number_word(std::string_view run) {
  const std::string form = RecordSplitter::number_form(run);
  return !form.empty() && finite_number_form(form);
}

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
/// cut after 255, its 256th character is dropped and the rest is the next word, unless
/// it is a long number word (see long_number_word): then its line is the number's short
/// form (Field::number) and its line feed.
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
  // A long word that is no number is taken again from `held`, the characters read past
  // its 256th, and then the text goes on where it stood (`resume_text`, `resume_at`).
  std::string held;
  std::string_view resume_text;
  std::size_t resume_at = 0;
  bool replaying = false;
  // The word at this column of this row is the rest of a cut word: never a long number.
  std::int64_t rest_col = -1, rest_row = -1;
  const auto next_run = [&] {  // false at the end of the text
    if (replaying) {
      replaying = false;
      text = resume_text;
      at = resume_at;
      if (at < text.size()) return true;
    }
    in.skip(text.size());
    text = in.rest();
    at = 0;
    return !text.empty();
  };
  // A word of 255 characters that goes on: read on up to kLongestNumberWord characters.
  // When it ends there and reads as a number within range, its line is put and true
  // returned, with `ch` what ended it. Otherwise false, and the characters past its 255th
  // are to be read again, from `text`.
  const auto long_word = [&](std::int64_t column) __attribute__((noinline, cold)) {
    held.assign(word_bytes.data(), 255);
    bool ended = false;
    for (;;) {
      if (at == text.size() && !next_run()) {
        ended = true;
        ch = kEof;
        break;
      }
      const char c = text[at];
      if (c == ' ' || c == '\n') {
        ended = true;
        break;
      }
      if (held.size() == kLongestNumberWord) break;
      held.push_back(c);
      ++at;
    }
    if (ended && long_number_word(held)) {
      if (ch != kEof) ch = static_cast<unsigned char>(text[at++]);
      if (column <= last_col) {
        std::string line = RecordSplitter::number_form(held);
        line.push_back('\n');
        line.append(16, '\0');
        put(column, std::string_view(line.data(), line.size() - 16));
      }
      return true;
    }
    resume_text = text;
    resume_at = at;
    text = std::string_view(held).substr(255);
    at = 0;
    replaying = true;
    return false;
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
    bool lf_put = false, whole = false;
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
        // character, whatever it is, which is read and dropped, unless the word is a
        // long number.
        ch = static_cast<unsigned char>(text[at]);
        if (word_len == 255 && ch != ' ' && ch != '\n') [[unlikely]] {
          if ((col != rest_col || row != rest_row) && long_word(col)) {
            whole = true;
            break;
          }
          ch = static_cast<unsigned char>(text[at++]);
          if (at == text.size()) next_run();
          if (at < text.size() && text[at] != ' ') {
            rest_col = col + 1;
            rest_row = row;
          }
          break;
        }
        ++at;
        break;
      }
    }
    if (!whole) [[likely]] {
      if (!lf_put) word_bytes[word_len] = '\n';
      if (col <= last_col) put(col, std::string_view(word_bytes.data(), word_len + 1));
    }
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
