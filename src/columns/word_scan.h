// The word scan of the column files: the default mode's words read from a text reader,
// for texts whose rows are not kept in memory.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "columns/column_files.h"
#include "columns/layout.h"
#include "columns/number_form.h"
#include "columns/row_words.h"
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
/// The words are those of the word rule (RowWords): a run longer than 255 characters
/// that is a number is one word, its line the number's short form (see NumberForm) and
/// its line feed; each piece of a run that is cut is a label, its line tagged
/// (kTagPiece), but where a run of 255 bytes or more has no more than 255 characters
/// with CutUnit::Characters. Columns above `end_col` and rows above kMaxRow reach no
/// worksheet and are not put.
template <typename Put>
void scan_words(TextReader& in, std::int16_t end_col, CutUnit cut, Put&& put) {
  const std::int64_t last_col = end_col;
  // The word being read. Its bytes past the word are zero between words (see below).
  alignas(8) std::array<char, 257> word_bytes{};
  std::int64_t row = 0, col = 0;
  int ch = 0;  // the character that ended the last word, read and handed out; 0 for none
  // The text is scanned a span at a time (what the reader hands out at once, rest()),
  // from `at` in `text`, not a character
  // at a time: this loop sees every character of the text, and a call for each would
  // cost more than the scan itself.
  std::string_view text = in.rest();
  std::size_t at = 0;
  const auto next_span = [&] {  // false at the end of the text
    in.skip(text.size());
    text = in.rest();
    at = 0;
    return !text.empty();
  };
  // What a run longer than 255 characters leaves: where the scan goes on, the character
  // that ended the run (0 where it begins the next word instead), and the column of the
  // run's last word. The cold helper takes the scan's place by value: were its variables
  // the helper's to change, the loop over every word would keep them in memory.
  struct RunEnd {
    std::string_view text;
    std::size_t at;
    int ch;
    std::int64_t col;
  };
  NumberForm form;
  LongRun rule(form, cut);
  std::string gathered;  // the bytes of a long run that its pieces in the columns can take
  std::string line;      // a line of a long number or of a piece, built to be put
  const auto put_line = [&](std::int64_t at_col, std::string_view bytes, bool piece) {
    if (at_col > last_col) return;
    line.clear();
    if (piece) line.assign({' ', kTagPiece});
    line.append(bytes);
    line.push_back('\n');
    const std::size_t size = line.size();
    line.append(16, '\0');
    put(at_col, std::string_view(line.data(), size));
  };
  // The run whose first 255 characters are in word_bytes goes on from `from` in
  // `rest`: it is read to its end, a span at a time, into its number, and as
  // much of it is gathered as its pieces reach columns up to end_col, four bytes a
  // character at most. Its words, the number or the pieces, are put from `at_col` on.
  const auto put_long_run = [&](std::int64_t at_col, std::string_view rest, std::size_t from)
      __attribute__((noinline, cold)) {
    const std::size_t room =
        at_col <= last_col ? static_cast<std::size_t>(last_col - at_col + 1) * 4 * 256 + 4 : 0;
    const std::string_view first(word_bytes.data(), kLongestWord);
    rule.reset();
    rule.add(first);
    gathered.assign(first);
    std::uint64_t size = kLongestWord;
    RunEnd end{rest, from, kEof, at_col};
    for (;;) {
      if (end.at == end.text.size()) {
        in.skip(end.text.size());
        end.text = in.rest();
        end.at = 0;
        if (end.text.empty()) break;
      }
      const std::string_view t = end.text;
      std::size_t n = 0;
      while (end.at + n < t.size() && !ends_word(t[end.at + n])) ++n;
      const std::string_view part = t.substr(end.at, n);
      rule.add(part);
      size += n;
      if (gathered.size() < room) gathered.append(part.substr(0, room - gathered.size()));
      end.at += n;
      if (end.at < t.size()) break;
    }
    const auto read_end = [&] {
      if (end.at < end.text.size()) end.ch = static_cast<unsigned char>(end.text[end.at++]);
    };
    if (const std::string_view number = rule.number(); !number.empty() || at_col > last_col) {
      if (!number.empty()) put_line(at_col, number, false);
      read_end();
      return end;
    }
    const std::string_view pieces(gathered);
    RowWords cursor = RowWords::cut_run(0, pieces.size());
    for (;; ++end.col) {
      const Word w = cursor.next(pieces, form, cut);
      put_line(end.col, w.text, w.kind == Word::Kind::Piece);
      if (!cursor.cutting()) break;
    }
    // A 256th character that ends the run is dropped, and what ended the run is read as
    // the next word begins.
    if (size == pieces.size() && cursor.position() == pieces.size()) {
      end.ch = 0;
      return end;
    }
    read_end();
    return end;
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
    } while (at == text.size() && next_span());
    std::size_t word_len = 0;
    bool lf_put = false, long_put = false;  // long_put: the cold helper put a long run
    for (;;) {                              // the word, across buffered runs
      if (at == text.size() && !next_span()) {
        ch = kEof;
        break;
      }
      const char* const from = text.data() + at;
      const std::size_t left = text.size() - at;
      const std::size_t limit = std::min(left, kLongestWord - word_len);
      std::size_t n = 0;
      // Eight characters at a time while they fit in the word, each eight put into
      // word_bytes with one store; the word's last store holds its line feed and zeros
      // after it. A put that reads word_bytes eight bytes at a time then gets its bytes
      // straight from those stores, and nothing else writes there between words.
      for (; n + 8 <= limit; n += 8) {
        const std::uint64_t v = bytes::load8(from + n);
        const std::uint64_t ends = word_ends(v);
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
        for (; n < limit && !ends_word(from[n]); ++n) word_bytes[word_len + n] = from[n];
      word_len += n;
      at += n;
      if (n < left) {
        // A space or line feed ends the word, or, after 255 characters, a character of
        // a long run follows.
        ch = static_cast<unsigned char>(text[at]);
        // Only a word that did not end at a space or line feed it met holds 255.
        if (!lf_put && word_len == kLongestWord && !ends_word(static_cast<char>(ch))) [[unlikely]] {
          const RunEnd end = put_long_run(col, text, at);
          text = end.text;
          at = end.at;
          ch = end.ch;
          col = end.col;
          long_put = true;
          break;
        }
        ++at;
        break;
      }
    }
    if (!long_put) [[likely]] {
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
