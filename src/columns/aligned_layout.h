// The columns of a table aligned in columns, as commands print them, found from what
// most lines agree on. The rule, as the -a section of docs/keldy.1 states it:
//
// - Places count characters: a UTF-8 sequence is one, each byte that is not UTF-8 is
//   one, a tab moves to the next multiple of 8. A word is a run of characters other than
//   spaces and tabs; a figure is a word of digits with `.`, `,`, `:`, `+`, `-` or `%`.
//   Only the first kSummaryLines lines, those a worksheet holds, decide the columns.
// - A blank line makes no cell. A rule (only `-`, `=`, `+`, `|`, `:` with a run of three
//   `-` or `=`) and prose are one label in column 0 (a tab starts the next column) and
//   move no column.
// - The header is a line of two words or more and no figure that a rule underlines, or
//   else, among the first five lines, the last such line before the first line with a
//   figure that follows one, with at most one line with a figure above it, or any number
//   above a blank line over it (a summary); the lines above it (a title, group names) are prose,
//   but for one whose words of two or more all start where words of the header start, a row like
//   it. Without a header, a line whose word of text runs across the column edges of the others is
//   prose, unless it has a figure and as many words as there are columns or one more; so is a first
//   line whose words do not fit the columns of the lines below (`total 752` over a listing of
//   files).
// - A run of places that more than a quarter of the lines fill (any line, with three
//   lines or fewer) is cut where most of its lines end a word and most start one a place
//   further. Without a header each run is a column where most of its lines start or end
//   their words together, else it joins the one before; the runs right of the last that
//   half of the lines fill join it. With a header each header word names a column; a run
//   goes to the header it lies most under, or else to a neighbour it continues (a
//   left-aligned one before it, a right-aligned one after it, one with no values first),
//   and is a column of its own left of every header (row names), past a right-aligned
//   last header, or as a second run under one header, both with edges of their own.
//   Header words one space apart are one cell where a run crosses the space between
//   them, starting where the first starts or ending where the second ends, or where the
//   first has no value under it (and the word before it has one) and the rows have fewer
//   values than the header has words; else each is its own. The last column takes the
//   rest of its line.
// - Each line's words go to the columns left to right, as little out of their places as
//   can be (assign()): a value that shares an edge of its column is in place however
//   wide, and a figure in a column of words counts as out of place. A tab always ends a
//   cell (past the last column it starts one of its own); a figure joins another word
//   only in the last column (never another figure) or where the column's place holds
//   both, and one that starts the last column's cell is a cell of its own, the words
//   after it going to a column after it; a few rows (three or fewer) of as many values
//   as headers, none more than four places out of place, take them in order. A word of
//   text that starts left of its left-aligned column, after text, makes the rest of its
//   line one cell with that text.
// - Where no place but one is a start or an end of a word on more than half of the
//   lines (of more than two, and but for a header over three rows or fewer), there are
//   no columns: each word is a cell, no line is prose (split_at_spaces()). Where every
//   line of two words or more is fields between tabs, each field is a column, in order.
//
// Where it cannot guess: a header word over two columns stays one cell over the first;
// values pushed past their header's place by wider ones before them go to the next
// column, but for a few rows of as many values as headers; without a header, a value
// with spaces inside is cut where the other lines have an edge, and a row whose word of
// text runs across the columns is one label unless it has a figure and as many words as
// columns or one more; without shared edges, a value with spaces
// inside is split; characters that a terminal shows in two places count as one; only the
// first kAlignedWidth places of a line are told apart, the rest going to its last
// column; in a line of more than kStoredWords words, which keeps no places, each word
// goes to the column where it starts or the next free one, and a tab in its last column
// is kept as a space.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_scan.h"
#include "run/state.h"

namespace keldy::columns {

/// Positions told apart on a line; from here on, a line's text belongs to its last column.
inline constexpr std::uint32_t kAlignedWidth = 1u << 16;

/// Tells the words of one line apart, its bytes given a piece at a time, in any pieces.
/// A word is a run of characters other than spaces and tabs; positions count characters
/// (a UTF-8 sequence is one, each byte that is not part of one is one, a tab moves to the
/// next multiple of 8), up to kAlignedWidth. The sink is told of each word:
/// `start(from, after_tab, spaces)` (the spaces, and whether a tab, came between it and
/// the word before), `bytes(piece)` for its bytes in each piece, `end(to)`.
class LineWords {
 public:
  template <typename Sink>
  void feed(std::string_view piece, Sink& sink);
  /// As feed() of `blanks` spaces and then the bytes of `word`, none a space or a tab
  /// and each below 0x80, the start of a word or the line's next piece: the same calls of
  /// the sink, without a look at each byte.
  template <typename Sink>
  void feed_plain(std::size_t blanks, std::string_view word, Sink& sink) {
    if (blanks == 0) {
      if (word.empty()) return;
      feed(word, sink);  // the word may go on one before it
      return;
    }
    if (cont_ > 0) {
      advance(seen_);  // a broken sequence: each of its bytes is one place
      cont_ = seen_ = 0;
    }
    if (in_word_) {
      sink.bytes(std::string_view());
      sink.end(pos_);
      in_word_ = false;
    }
    spaces_ += blanks;
    advance(blanks);
    if (word.empty()) return;
    in_word_ = true;
    sink.start(pos_, tab_, spaces_);
    tab_ = false;
    spaces_ = 0;
    advance(word.size());
    sink.bytes(word);
  }
  /// The end of the line: ends its last word.
  template <typename Sink>
  void end(Sink& sink);

 private:
  void advance(std::size_t by) {
    pos_ = static_cast<std::uint32_t>(std::min<std::size_t>(kAlignedWidth, pos_ + by));
  }
  std::uint32_t pos_ = 0;
  std::uint64_t spaces_ = 0;  // spaces since the last word
  bool tab_ = false;          // a tab since the last word
  bool in_word_ = false;
  std::uint8_t cont_ = 0;  // continuation bytes still to come of a UTF-8 sequence
  std::uint8_t seen_ = 0;  // continuation bytes of it taken
};

/// What a line of an aligned text is.
enum class AlignedKind : std::uint8_t {
  Blank,  ///< spaces and tabs only: no cell
  Rule,   ///< only `-`, `=`, `+`, `|`, `:` with a run of three `-` or `=`: one label
  Prose,  ///< a title, group names, text about the table: one label
  Table,  ///< a header or a row: its words in the columns
};

/// One cell of an aligned line: its column and its text.
struct AlignedCell {
  std::size_t column = 0;
  std::string text;
};

/// Finds the columns of a text aligned in columns, over two readings of it: the first
/// hands every line to add_piece() and end_line() in order, then finish() decides the
/// columns; the second asks word_column() for the column of each word of each line
/// (cells() does it for a whole line). Only the first kSummaryLines lines, those a
/// worksheet holds, are weighed; memory holds a few counters per position and, for
/// each of those lines of at most kStoredWords words, the places of its words.
class AlignedLayout {
 public:
  static constexpr std::size_t kSummaryLines = kMaxRow + 1;
  /// A line of more words than this keeps no word positions, and so is a table line.
  static constexpr std::size_t kStoredWords = 64;
  /// More cells than a worksheet holds on a line: the columns() of a line counted no
  /// further.
  static constexpr std::uint32_t kMaxCells = kMaxCol + 2;

  /// The first reading: the next bytes of the current line (no line feed; carriage
  /// returns and NULs already dropped), in any pieces.
  void add_piece(std::string_view piece);
  /// The first reading: the current line ends.
  void end_line();
  /// Both at once, for a whole line.
  void add_line(std::string_view line) {
    add_piece(line);
    end_line();
  }
  /// The lines added so far, those past kSummaryLines too.
  std::int64_t lines() const { return lines_seen_; }
  /// Decides the columns from all the lines added. Call once, after the last end_line().
  void finish();

  /// The columns of the table (0 before finish() or for a text with no table line).
  std::size_t columns() const { return columns_; }
  /// True when no column edge was shared by most lines: every word is then a cell.
  bool split_at_spaces() const { return split_at_spaces_; }

  /// The second reading: what line `index` is.
  AlignedKind kind(std::int64_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < lines_.size()
               ? lines_[static_cast<std::size_t>(index)].kind
               : AlignedKind::Table;
  }
  /// The second reading: the column of word `k` of line `index`, a word starting at
  /// position `from`; `before` is the column of the word before it (-1 for the first) and
  /// `after_tab` whether a tab came between them. Words of one line in one column are
  /// one cell.
  std::int64_t word_column(std::int64_t index, std::size_t k, std::uint32_t from,
                           std::int64_t before, bool after_tab) const {
    const AlignedKind what = kind(index);
    if (what == AlignedKind::Prose || what == AlignedKind::Rule)
      return before < 0 ? 0 : before + (after_tab ? 1 : 0);
    if (split_at_spaces_ || by_tabs_) return before + 1;
    if (index >= 0 && static_cast<std::size_t>(index) < lines_.size()) {
      const Summary& line = lines_[static_cast<std::size_t>(index)];
      if (line.stored && k < line.count) return words_[line.first + k].column;
    }
    // A line of many words: each in the column where it starts, or the next one where
    // the word before took that one; none joins another but in the last column.
    (void)after_tab;
    auto c = static_cast<std::int64_t>(natural_column(from));
    if (c < before) c = before;
    if (c == before && c + 1 < static_cast<std::int64_t>(regions_.size())) ++c;
    return c;
  }

  /// The cells of line `index`, given whole, left to right (for tests and tools).
  void cells(std::int64_t index, std::string_view line, std::vector<AlignedCell>& out) const;

 private:
  struct Summary {  ///< what finish() and word_column() know of one line
    AlignedKind kind = AlignedKind::Blank;
    bool stored = false;      ///< its words' positions are in words_
    bool numbers = false;     ///< one of its stored words is a number
    std::uint32_t first = 0;  ///< index of its first word in words_
    std::uint16_t count = 0;  ///< its stored words
    std::uint32_t words = 0;  ///< its words, at most kMaxCells
    std::uint32_t tabs = 0;   ///< its words after a tab, the first aside
  };
  struct StoredWord {
    std::uint32_t from = 0, to = 0;  ///< its characters [from, to)
    std::uint16_t column = 0;        ///< set by finish()
    bool number = false;
    bool after_tab = false;
  };
  struct Position {           ///< the counters of one position, over the table lines
    std::int32_t fill = 0;    ///< words starting here less words ending here
    std::int32_t starts = 0;  ///< words starting here
    std::int32_t ends = 0;    ///< words whose last character is just before here
  };
  struct Region {  ///< the positions [lo, hi) of a column, by what most lines agree on
    std::uint32_t lo = 0, hi = 0;
    bool right = false;    ///< more of its words end together than start together
    bool figures = false;  ///< most of the words that start in it are numbers
  };
  /// The first reading's sink for the words of the current line.
  struct Adder {
    AlignedLayout& layout;
    void start(std::uint32_t from, bool after_tab, std::uint64_t spaces);
    void bytes(std::string_view piece);
    void end(std::uint32_t to);
  };

  void count(std::uint32_t from, std::uint32_t to, int sign);
  void count_words(const Summary& line, int sign);
  std::vector<std::int32_t> fill() const;
  std::int32_t starts(std::uint32_t x) const {
    return x < positions_.size() ? positions_[x].starts : 0;
  }
  std::int32_t ends(std::uint32_t x) const {
    return x < positions_.size() ? positions_[x].ends : 0;
  }
  Summary* find_header();
  void columns_from_cores(const std::vector<std::int32_t>& fill);
  void columns_from_header(const Summary& header, const std::vector<std::int32_t>& fill);
  bool crosses(const Summary& line, const std::vector<std::int32_t>& fill) const;
  bool fits(const Summary& line) const;
  bool is_title(const Summary& line, const std::vector<std::int32_t>& fill) const;
  bool shares_an_edge() const;
  /// Each word of `upper`, of two or more, starts where a word of `lower` starts.
  bool starts_alike(const Summary& upper, const Summary& lower) const;
  bool two_words() const;
  void set_lookup();
  /// The column of the place a word starts at: the one there, or the next after a gap.
  std::size_t natural_column(std::uint32_t from) const {
    return from < lookup_.size() ? lookup_[from] & 0x7FFFu : regions_.size() - 1;
  }
  std::uint32_t outside(const StoredWord& w, std::size_t k) const;
  void assign(const Summary& line);

  std::vector<Summary> lines_;       ///< the first kSummaryLines lines
  std::vector<StoredWord> words_;    ///< the words of the lines that keep theirs
  std::vector<StoredWord> scratch_;  ///< the words of the line being added
  std::vector<Position> positions_;  ///< up to the widest line, at most kAlignedWidth + 1
  std::int64_t lines_seen_ = 0;
  std::int64_t table_lines_ = 0;  ///< lines counted in positions_

  // The line being added.
  LineWords scan_;
  std::size_t line_words_ = 0;
  std::uint32_t word_from_ = 0;
  std::uint32_t line_tabs_ = 0;
  bool digit_ = false, not_number_ = false;  // of the word being read
  bool rule_ = true, long_run_ = false;      // every byte so far is a rule's; a run of three
  char last_ = 0;
  int run_ = 0;

  std::vector<Region> regions_;                ///< the columns, left to right
  std::vector<std::uint16_t> lookup_;          ///< the column of each position (see natural_column)
  std::vector<std::uint16_t> header_columns_;  ///< of each header word
  std::vector<std::uint16_t> named_columns_;   ///< of each header cell, left to right
  bool by_order_ = false;                      ///< a few rows, each a value under each header cell
  std::size_t header_ = static_cast<std::size_t>(-1);  ///< the header's line, if any
  std::size_t columns_ = 0;
  bool split_at_spaces_ = false;
  bool by_tabs_ = false;  ///< every line of two words or more is fields between tabs
};

template <typename Sink>
void LineWords::feed(std::string_view piece, Sink& sink) {
  const char* const s = piece.data();
  const std::size_t n = piece.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0, word_at = 0;  // where the bytes of the current word in `piece` begin
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (cont_ > 0) {
      if ((c & 0xC0) == 0x80) {
        --cont_;
        ++seen_;
        ++i;
        continue;
      }
      advance(seen_);  // a broken sequence: each of its bytes is one place
      cont_ = seen_ = 0;
    }
    if (c == ' ' || c == '\t') {
      if (in_word_) {
        sink.bytes(std::string_view(s + word_at, i - word_at));
        sink.end(pos_);
        in_word_ = false;
      }
      if (c == '\t') {
        tab_ = true;
        pos_ = std::min(kAlignedWidth, (pos_ / 8 + 1) * 8);
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      for (;;) {
        if (j + 8 <= n) {
          const std::uint64_t others = ~bytes::bytes_equal(bytes::load8(s + j), ' ') & kHigh;
          if (others == 0) {
            j += 8;
            continue;
          }
          j += static_cast<std::size_t>(std::countr_zero(others)) / 8;
          break;
        }
        while (j < n && s[j] == ' ') ++j;
        break;
      }
      spaces_ += j - i;
      advance(j - i);
      i = j;
      continue;
    }
    if (!in_word_) {
      in_word_ = true;
      word_at = i;
      sink.start(pos_, tab_, spaces_);
      tab_ = false;
      spaces_ = 0;
    }
    if (c < 0x80) {
      std::size_t j = i + 1;
      for (;;) {
        if (j + 8 <= n) {
          const std::uint64_t v = bytes::load8(s + j);
          const std::uint64_t stops =
              bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\t') | (v & kHigh);
          if (stops == 0) {
            j += 8;
            continue;
          }
          j += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
          break;
        }
        while (j < n && s[j] != ' ' && s[j] != '\t' && static_cast<unsigned char>(s[j]) < 0x80) ++j;
        break;
      }
      advance(j - i);
      i = j;
      continue;
    }
    advance(1);
    ++i;
    cont_ = c >= 0xC2 && c <= 0xDF   ? 1
            : c >= 0xE0 && c <= 0xEF ? 2
            : c >= 0xF0 && c <= 0xF4 ? 3
                                     : 0;
    seen_ = 0;
  }
  if (in_word_ && word_at < n) sink.bytes(std::string_view(s + word_at, n - word_at));
}

template <typename Sink>
void LineWords::end(Sink& sink) {
  if (cont_ > 0) advance(seen_);
  if (in_word_) sink.end(pos_);
  *this = LineWords{};
}

}  // namespace keldy::columns
