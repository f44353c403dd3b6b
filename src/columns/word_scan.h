// The word scan that both splits place their words by.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "columns/column_files.h"
#include "columns/layout.h"
#include "columns/number_form.h"
#include "columns/text_reader.h"
#include "common/byte_scan.h"
#include "common/utf8.h"
#include "run/state.h"

namespace keldy::columns {

/// Reads the text and hands each column line to `put(column, line)`: every word, in
/// word_bytes, as the word and its line feed; then, after each line ended by a line
/// feed, a placeholder for every column from after the line's last word up to
/// `end_col`, so that word j of text line i is always line i of column file j. Every
/// `line` can be read kLineReadAhead bytes from its start, whatever its size, so that `put`
/// may copy that many bytes at once (Writer::put_short).
///
/// Words: spaces are passed over, so a word's column is its position on its line;
/// every pass yields a word, the empty one included (a blank line, spaces at the end
/// of a line, the end after a final line feed). A run longer than 255 characters that
/// `numbers` says is a number is one word, its line the number's short form (see
/// NumberForm) and its line feed. Any other is cut after 255 characters, its 256th
/// character is dropped and the rest is the next word, cut again in the same way; each
/// of these pieces but an empty one is a label whatever it reads as, its line tagged
/// (kTagPiece). A character is a byte, or with CutUnit::Characters what a code page
/// holds in one byte, so that a run is cut only where it has more than 255 of those,
/// never inside one; a run that is a number has as many as it has bytes. In the columns
/// of `as_written` such a number's line is a piece of its first kLongestWord bytes.
/// Columns above `end_col` and rows above kMaxRow reach no worksheet and are not put.
template <typename Put>
void scan_words(TextReader& in, std::int16_t end_col, const LongRunNumbers& numbers, CutUnit cut,
                const std::bitset<kMaxCol + 1>& as_written, Put&& put) {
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
  std::size_t long_runs = 0;  // the runs longer than 255 characters met so far
  bool after_cut = false;     // the last word was cut: the next may be the rest of its run
  std::string line;           // a line of a long number or of a piece, built to be put
  // Puts what the word has in word_bytes as a piece of a cut run. The cold helpers
  // take the scan's place by value: were its variables theirs to change, the loop over
  // every word would keep them in memory.
  const auto put_piece = [&](std::int64_t at_col, std::size_t word_len)
      __attribute__((noinline, cold)) {
    put(at_col, piece_line(line, std::string_view(word_bytes.data(), word_len)));
  };
  // What ended a run that a cold helper read to its end: where the scan goes on, the
  // character that ended it, the column of the run's last word, and whether that was
  // the dropped 256th character of a cut (the next word, if any, is then a piece).
  struct RunEnd {
    std::string_view text;
    std::size_t at;
    int ch;
    std::int64_t col;
    bool after_cut = false;
  };
  // Hands `take` the rest of a run, from end.at on, a buffered piece at a time, reading
  // on past each buffer's end: end.at is left on the space or line feed that ends it,
  // or at the end of an empty rest where the text ends first.
  const auto read_to_run_end = [&](RunEnd& end, auto&& take) {
    for (;;) {
      if (end.at == end.text.size()) {
        in.skip(end.text.size());
        end.text = in.rest();
        end.at = 0;
        if (end.text.empty()) return;
      }
      const std::string_view t = end.text;
      std::size_t n = 0;
      while (end.at + n < t.size() && t[end.at + n] != ' ' && t[end.at + n] != '\n') ++n;
      take(t.substr(end.at, n));
      end.at += n;
      if (end.at < t.size()) return;
    }
  };
  // The run of 255 characters in word_bytes goes on from `from` in `run`, and is a
  // number: the rest of it is read into its short form, which is put.
  NumberForm form;
  const auto put_long_number = [&](std::int64_t at_col, std::string_view run, std::size_t from)
      __attribute__((noinline, cold)) {
    form.reset();
    form.add(word_bytes.data(), 255);
    std::uint64_t size = 255;
    RunEnd end{run, from, kEof, at_col};
    read_to_run_end(end, [&](std::string_view piece) {
      form.add(piece.data(), piece.size());
      size += piece.size();
    });
    if (end.at < end.text.size()) end.ch = static_cast<unsigned char>(end.text[end.at++]);
    if (at_col > last_col) return end;
    const std::string_view number = form.finite_form(size);
    // The first reading found a number here: a text that differs now stops the run
    // once it is read, and meanwhile its words make no cell.
    if (number.empty()) {
      put(at_col, placeholder_line());
      return end;
    }
    if (as_written[static_cast<std::size_t>(at_col)]) {
      put_piece(at_col, kLongestWord);
      return end;
    }
    put(at_col, word_line(line, number));
    return end;
  };
  // With CutUnit::Characters: the 255 bytes in word_bytes begin a run that goes on from
  // `from` in `run` and is no number. It is read to its end a character at a time: one
  // word where it has at most 255 characters, else its pieces of 255 characters, each
  // cut after its last and the character after that dropped.
  utf8::Characters characters;
  const auto put_character_pieces = [&](std::int64_t at_col, std::string_view run, std::size_t from)
      __attribute__((noinline, cold)) {
    RunEnd end{run, from, kEof, at_col};
    std::size_t held = 0;  // characters in the piece being read, in `line` after its tag
    bool cut_before = false;
    const auto put_line = [&](bool tagged) {
      line.push_back('\n');
      const std::size_t size = line.size();
      line.append(kLineReadAhead, '\0');
      const std::size_t skip = tagged ? 0 : 2;
      if (end.col <= last_col) put(end.col, std::string_view(line.data() + skip, size - skip));
      line.assign(kPieceHead);
    };
    const auto on_character = [&](std::string_view c) {
      end.after_cut = held == 255;
      if (end.after_cut) {  // the 256th: dropped, and the piece before it put
        put_line(true);
        ++end.col;
        held = 0;
        cut_before = true;
        return;
      }
      line.append(c);
      ++held;
    };
    line.assign(kPieceHead);
    characters.reset();
    characters.add(std::string_view(word_bytes.data(), 255), on_character);
    read_to_run_end(end, [&](std::string_view piece) { characters.add(piece, on_character); });
    characters.finish(on_character);
    if (end.after_cut) {
      // As after a cut in bytes: what ended the run is read as the next word begins.
      --end.col;
      end.ch = 0;
      return end;
    }
    put_line(cut_before);
    if (end.at < end.text.size()) end.ch = static_cast<unsigned char>(end.text[end.at++]);
    return end;
  };
  for (;;) {
    if (ch == '\n') {
      for (; col <= last_col; ++col) put(col, placeholder_line());
      col = 0;
      if (++row > kMaxRow) {
        in.skip(at);
        return;
      }
    }
    // The word that follows a cut without a space is the rest of the cut run.
    bool piece = false;
    if (after_cut) [[unlikely]] {
      after_cut = false;
      if (at == text.size()) next_run();
      piece = at < text.size() && text[at] != ' ' && text[at] != '\n';
    }
    do {  // spaces are passed over
      while (at < text.size() && text[at] == ' ') ++at;
    } while (at == text.size() && next_run());
    std::size_t word_len = 0;
    bool lf_put = false, put_whole = false;  // put_whole: a cold helper put the run
    for (;;) {                               // the word, across buffered runs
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
        // character, whatever it is, which is read and dropped, but in a number.
        ch = static_cast<unsigned char>(text[at]);
        // Only a word that did not end at a space or line feed it met holds 255.
        if (!lf_put && word_len == 255 && ch != ' ' && ch != '\n') [[unlikely]] {
          if (!piece) {  // a run of its own, not the rest of one cut before
            const bool number = long_runs < numbers.size() && numbers[long_runs];
            ++long_runs;
            put_whole = number || cut == CutUnit::Characters;
            if (put_whole) {
              const RunEnd end =
                  number ? put_long_number(col, text, at) : put_character_pieces(col, text, at);
              text = end.text;
              at = end.at;
              ch = end.ch;
              col = end.col;
              after_cut = end.after_cut;
              break;
            }
          }
          after_cut = piece = true;
        }
        ++at;
        break;
      }
    }
    if (!put_whole) [[likely]] {
      if (!lf_put) word_bytes[word_len] = '\n';
      if (col <= last_col) {
        if (piece && word_len > 0) [[unlikely]] {
          put_piece(col, word_len);
        } else {
          put(col, std::string_view(word_bytes.data(), word_len + 1));
        }
      }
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
