// The word scan of the column files: the default mode's words read from a text reader,
// for texts whose rows are not kept in memory.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

/// Reads the text and hands each column line to `put(column, line)`: every word as the
/// word and its line feed; then, after each line ended by a line feed, a placeholder for
/// every column from after the line's last word up to `end_col`, so that word j of text
/// line i is always line i of column file j. Every `line` can be read kLineReadAhead
/// bytes from its start, whatever its size, so that `put` may copy that many bytes at
/// once (Writer::put_short).
///
/// The words are those of the word rule, taken by one RowWords cursor from a window of
/// the text: a run longer than 255 characters that is a number is one word, its line the
/// number's short form (see NumberForm) and its line feed; each piece of a run that is
/// cut is a label, its line tagged (kTagPiece). In the columns of `as_written` such a
/// number's line is a piece of its first kLongestWord bytes. Columns above `end_col` and
/// rows above kMaxRow reach no worksheet and are not put.
template <typename Put>
void scan_words(TextReader& in, std::int16_t end_col, CutUnit cut,
                const std::bitset<kMaxCol + 1>& as_written, Put&& put) {
  const std::int64_t last_col = end_col;
  // The window: the text's characters from where the cursor stands, copied from the
  // reader's spans (what it hands out at once), with line feeds after them that the
  // cursor may read ahead. A run longer than the window is read on from the reader.
  constexpr std::size_t kWindow = std::size_t{1} << 18, kAhead = KeptText::kReadAhead;
  const std::unique_ptr<char[]> window(new char[kWindow + kAhead]);
  std::size_t size = 0;  // characters in the window
  bool ended = false;    // the reader has handed out the whole text
  const auto fill = [&] {
    while (size < kWindow && !ended) {
      const std::string_view span = in.rest();
      if (span.empty()) {
        ended = true;
        break;
      }
      const std::size_t n = std::min(span.size(), kWindow - size);
      std::memcpy(window.get() + size, span.data(), n);
      in.skip(n);
      size += n;
    }
    std::memset(window.get() + size, '\n', kAhead);
  };
  RowWords cursor = RowWords::from(0);
  const auto slide = [&] {  // drops what is before the cursor and reads on
    const std::size_t from = std::min(cursor.position(), size);
    std::memmove(window.get(), window.get() + from, size - from);
    size -= from;
    cursor.drop_before(from);
    fill();
  };
  // A word's line: its bytes, tagged for a piece, its line feed, and room to read. A
  // plain word of up to 255 bytes, nearly every one, is copied eight bytes at a time,
  // the window holding at least as many after it.
  alignas(8) std::array<char, kLongestWord + 1 + 8 + 16> plain{};
  std::string line;
  const auto put_word = [&](std::int64_t col, const Word& w) {
    if (col > last_col) return;
    if (w.kind == Word::Kind::Plain && w.text.size() <= kLongestWord) [[likely]] {
      const std::size_t n = w.text.size();
      for (std::size_t i = 0; i <= n; i += 8)
        bytes::store8(plain.data() + i, bytes::load8(w.text.data() + i));
      plain[n] = '\n';
      put(col, std::string_view(plain.data(), n + 1));
      return;
    }
    put(col, w.kind == Word::Kind::Piece ? piece_line(line, w.text) : word_line(line, w.text));
  };
  NumberForm form;
  LongRun rule(form, cut);
  std::string gathered;  // the bytes of a long run that its pieces in the columns can take
  std::int64_t row = 0, col = 0;
  // The run at the window's start fills the window, and more: it is read to its end, a
  // span at a time, into its number, and as much of it is gathered as its pieces reach
  // columns up to end_col, four bytes a character at most. Its words, the number or the
  // pieces, are put from `col` on. The window then holds the text from the character
  // that ended the run, and the cursor stands where the scan goes on: after that
  // character, or on it where a dropped 256th character ended the run.
  enum class After { Words, LineEnd, TextEnd };  // what follows the run
  const auto put_long_run = [&]() __attribute__((noinline, cold)) {
    const std::size_t room =
        col <= last_col ? static_cast<std::size_t>(last_col - col + 1) * 4 * 256 + 4 : 0;
    rule.reset();
    rule.add(std::string_view(window.get(), size));
    gathered.assign(window.get(), std::min(size, room));
    std::uint64_t run_size = size;
    for (std::string_view span; !(span = in.rest()).empty();) {
      std::size_t n = 0;
      while (n < span.size() && !ends_word(span[n])) ++n;
      const std::string_view part = span.substr(0, n);
      rule.add(part);
      run_size += n;
      if (gathered.size() < room) gathered.append(part.substr(0, room - gathered.size()));
      in.skip(n);
      if (n < span.size()) break;
    }
    size = 0;
    ended = false;
    fill();
    bool on_end = false;  // the cursor stands on what ended the run
    if (const std::string_view number = rule.number(); !number.empty()) {
      if (col <= last_col && as_written[static_cast<std::size_t>(col)])
        put_word(col, {Word::Kind::Piece, std::string_view(gathered).substr(0, kLongestWord)});
      else
        put_word(col, {Word::Kind::Number, number});
    } else if (col <= last_col) {
      const std::string_view pieces(gathered);
      RowWords cutter = RowWords::cut_run(0, pieces.size());
      for (;; ++col) {
        put_word(col, cutter.next(pieces, form, cut));
        if (!cutter.cutting()) break;
      }
      on_end = run_size == pieces.size() && cutter.position() == pieces.size();
    }
    ++col;
    cursor = RowWords::from(on_end ? 0 : 1);
    if (on_end) return After::Words;
    if (size == 0) return After::TextEnd;
    return window[0] == '\n' ? After::LineEnd : After::Words;
  };
  fill();
  for (;;) {
    const std::size_t from = cursor.position();  // where the word may begin
    Word w = cursor.next(std::string_view(window.get(), size), form, cut, !ended);
    if (w.kind == Word::Kind::Number && col <= last_col &&
        as_written[static_cast<std::size_t>(col)]) [[unlikely]] {
      // A long number kept as written: a piece of its first bytes, spaces before it passed.
      std::size_t at = from;
      while (window[at] == ' ') ++at;
      w = {Word::Kind::Piece, std::string_view(window.get() + at, kLongestWord)};
    }
    bool line_ended = false;
    if (w.kind == Word::Kind::More) [[unlikely]] {
      if (cursor.position() > 0 || size < kWindow) {
        slide();
        continue;
      }
      const After after = put_long_run();
      if (after == After::Words) continue;
      line_ended = after == After::LineEnd;
    } else {
      put_word(col, w);
      ++col;
      if (!cursor.done()) continue;
      // A line feed ends the line, or else the text: a plain word before it, or the
      // character after a long run.
      line_ended = w.kind == Word::Kind::Plain ? w.text.data() + w.text.size() < window.get() + size
                                               : cursor.position() <= size;
    }
    if (!line_ended) return;  // the text ends the line
    for (; col <= last_col; ++col) put(col, placeholder_line());
    col = 0;
    if (++row > kMaxRow) return;
    cursor = RowWords::from(cursor.position());
  }
}

}  // namespace keldy::columns
