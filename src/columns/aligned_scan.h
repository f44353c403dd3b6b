// The two readings of the aligned mode: the edges of the columns and the counts, then
// each cell handed to its column file. Both take a line a piece at a time, as the reader
// hands the text out, so that a line of any length needs no more room than its cells.
// Or, where the text is kept, each line's cursor places its cells with the same edges
// straight from the kept text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "columns/aligned_layout.h"
#include "columns/analysis.h"
#include "columns/column_files.h"
#include "columns/delimited.h"
#include "columns/field_scan.h"
#include "columns/number_form.h"
#include "columns/text_reader.h"
#include "run/state.h"

namespace keldy::columns {

/// Hands the text to `piece(text)` a piece at a time, without its line feeds, and tells
/// `end(ended)` where each line ends; `ended` tells whether a line feed ended it. A text
/// that ends in a line feed ends there; the text from the last line feed to its end is a
/// last line otherwise. `end` returns false to stop the reading.
template <typename Piece, typename End>
void for_each_line(TextReader& in, Piece&& piece, End&& end) {
  bool open = false;  // bytes of a line not yet ended have been handed on
  for (std::string_view text; !(text = in.rest()).empty();) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t feed = text.find('\n', at);
      if (feed == std::string_view::npos) {
        if (at < text.size()) {
          piece(text.substr(at));
          open = true;
        }
        break;
      }
      if (feed > at) piece(text.substr(at, feed - at));
      open = false;
      at = feed + 1;
      if (!end(true)) {
        in.skip(at);
        return;
      }
    }
    in.skip(text.size());
  }
  if (open) (void)end(false);
}

/// The first reading: every line to `edges`, then its finish(); the counts as
/// analyse() counts lines and words: line_feeds the lines ended by a line feed,
/// most_boundaries and last_word_col the highest column the edges give, cell the
/// longest line, at most kHeldBytes.
Counts analyse_aligned(TextReader& in, AlignedLayout& edges);

/// The text of one cell as it comes, a piece at a time: its first kHeldBytes bytes, its
/// size, and past those the short form of the number it may be.
class CellText {
 public:
  void clear() {
    held_size_ = 0;
    size_ = 0;
    long_ = false;
  }
  void add(std::string_view bytes) {
    size_ += bytes.size();
    const std::size_t take = std::min(kHeldBytes - held_size_, bytes.size());
    std::memcpy(held_.data() + held_size_, bytes.data(), take);
    held_size_ += take;
    if (take == bytes.size()) return;
    if (!long_) {
      long_ = true;
      form_.reset();
      form_.add(held_.data(), held_size_);
    }
    form_.add(bytes.data() + take, bytes.size() - take);
  }
  void add_spaces(std::uint64_t n) {
    constexpr std::string_view kSpaces = "                ";
    for (; n > 0; n -= std::min<std::uint64_t>(n, kSpaces.size()))
      add(kSpaces.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(n, kSpaces.size()))));
  }
  /// A cell of at most kMaxLabel bytes, held whole: its text and a line feed, its line
  /// in its column file as a word's is; empty otherwise.
  std::string_view plain_line() {
    if (long_ || size_ > kMaxLabel || size_ == 0) return {};
    held_[held_size_] = '\n';
    return {held_.data(), held_size_ + 1};
  }
  /// The cell as a field of `row` and `column`; its views last until the next add().
  Field field(std::int64_t row, std::int64_t column) {
    Field f;
    f.record = row;
    f.column = column;
    f.size = size_;
    f.text = std::string_view(held_.data(), held_size_);
    if (size_ > kMaxLabel) {
      if (long_) {
        f.number = form_.finish(size_);
      } else {
        number_ = number_form(f.text);
        f.number = number_;
      }
    }
    return f;
  }

 private:
  std::array<char, kHeldBytes + 17> held_{};
  std::size_t held_size_ = 0;
  std::uint64_t size_ = 0;
  bool long_ = false;  // past held_: form_ follows the bytes as they come
  NumberForm form_;
  std::string number_;
};

/// What the cursors of one pass over the cells share: room for a cell that is not its
/// bytes as they lie (a tab between its words, or longer than a label). Each pass has its
/// own; the views of the cells it hands out last until the next cell.
struct AlignedCopy {
  CellText cell;
  std::array<char, kLongestColumnLine + 16> line{};
};

/// Where one line stands in the kept text (KeptText::text(), read for
/// KeptText::kReadAhead bytes past its end): its next cell, as scan_aligned() places the
/// cells with the edges the reading found, so that the cells can be made column by
/// column straight from the kept text.
class RowCells {
 public:
  /// No cell is left on the line.
  static constexpr std::int64_t kNone = std::int64_t{1} << 40;

  /// A cursor for every line of `text` up to `max_rows` of them, the part after the last
  /// line feed included.
  static std::vector<RowCells> rows_of(std::string_view text, const AlignedLayout& edges,
                                       std::size_t max_rows);

  /// The column of the line's next cell; kNone once the line has no more.
  std::int64_t column() const { return column_; }
  /// Where in the text the line's next cell begins.
  std::size_t position() const { return from_; }

  /// The next cell, its column column(); a copy, where one is made, lies in `copy`.
  FieldCell take(std::string_view text, const AlignedLayout& edges, AlignedCopy& copy);

 private:
  RowCells(std::size_t at, std::int64_t row)
      : at_(static_cast<std::uint32_t>(at)),
        from_(static_cast<std::uint32_t>(at)),
        row_(static_cast<std::uint32_t>(row)) {}
  // Finds the line's next word from at_, placed by `edges`: its column, or kNone at the
  // end of the line; `from` and `to` its bytes, `tab` whether a tab came before it.
  [[gnu::always_inline]] inline std::int64_t next_word(std::string_view text,
                                                       const AlignedLayout& edges,
                                                       std::uint32_t& from, std::uint32_t& to,
                                                       bool& tab);
  // A cell of `bytes` as scan_aligned() gathers it: its words, and between two of them
  // their spaces and one more for a tab among them.
  FieldCell copied(std::string_view bytes, std::int64_t column, AlignedCopy& copy) const;

  std::uint32_t at_;    // where the line goes on after the words placed
  std::uint32_t from_;  // where the next cell's first word begins
  std::uint32_t row_;
  std::uint32_t k_ = 0;  // the words placed
  std::int64_t column_ = kNone;
  LineWords words_;  // the places of the line up to at_
};

/// Reads the text and hands each column line to `put(column, line)` as scan_words()
/// does: cell j of line i, as `edges` finds it, as line i of column file j, its line
/// as the field modes write a field's, and after each line that a line feed ends, a
/// placeholder for every column from after its last cell up to `end_col`. Columns above
/// `end_col` and lines above kMaxRow are not put.
template <typename Put>
void scan_aligned(TextReader& in, const AlignedLayout& edges, std::int16_t end_col, Put&& put) {
  struct Sink {
    const AlignedLayout& edges;
    Put& put;
    std::int64_t end_col;
    std::int64_t row = 0, before = -1, next_col = 0;
    std::size_t k = 0;
    CellText cell;
    LineRoom buf{};

    Sink(const AlignedLayout& e, Put& p, std::int64_t last) : edges(e), put(p), end_col(last) {}
    void pad(std::int64_t to) {
      for (; next_col < to; ++next_col) put(next_col, placeholder_line());
    }
    void flush() {
      if (before < 0 || before > end_col) return;
      pad(before);
      if (const std::string_view line = cell.plain_line(); !line.empty()) {
        put(before, line);
      } else {
        put(before, column_line(cell.field(row, before), buf));
      }
      next_col = before + 1;
    }
    void start(std::uint32_t from, bool after_tab, std::uint64_t spaces) {
      const std::int64_t c = edges.word_column(row, k++, from, before, after_tab);
      if (c == before) {
        if (c <= end_col) cell.add_spaces(spaces + (after_tab ? 1 : 0));
        return;
      }
      flush();
      cell.clear();
      before = c;
    }
    void bytes(std::string_view piece) {
      if (before <= end_col) cell.add(piece);
    }
    void end(std::uint32_t /*to*/) {}
  } sink(edges, put, end_col);
  LineWords words;
  for_each_line(
      in, [&](std::string_view piece) { words.feed(piece, sink); },
      [&](bool ended) {
        words.end(sink);
        sink.flush();
        if (ended) sink.pad(sink.end_col + 1);
        sink.before = -1;
        sink.next_col = 0;
        sink.k = 0;
        return ++sink.row <= kMaxRow;
      });
}

}  // namespace keldy::columns
