// The column edges of a table aligned in columns, as commands print them.
//
// The rule, in plain words:
//
// - Positions count characters: a UTF-8 sequence is one, and so is each byte of text
//   that is not UTF-8. A tab moves to the next multiple of 8, as a terminal shows it.
//   Spaces and tabs separate words; a word is a run of other characters.
// - A blank line makes no cell. A rule, a line of only `-`, `=`, `+`, `|` and `:` with a
//   run of three `-` or `=`, is no part of the table: it becomes one label in column 0.
// - A line is prose, no part of the table, when one of its words crosses a column edge
//   that at least a third of the lines mark: it runs from one column into the next over
//   a place where a third of the lines end a word or start one, or it starts left of a
//   left-aligned column without ending where that column's words end, or ends right of
//   a right-aligned column without starting where that column's words start. Here a
//   column is a run of positions that more than a third of the lines fill.
// - The header is the first, second or third line of the table when none of its words
//   is a number and it names more than half of the columns that half the other lines
//   fill (and at least two). Lines above the header are prose too. A prose line becomes
//   one label in column 0 and plays no part in the edges of the others.
// - The edges are then the places where no line of the table has a character: every
//   run of filled positions is a span, so that a right-aligned header stands over its
//   right-aligned values and no word is ever cut by an edge.
// - With a header, each column begins at a span that holds a header word and takes in
//   the spans after it that hold none (a value such as `South East` under `Where`, the
//   arguments of a command under `COMMAND`); a span before the first header word is a
//   column of its own (row names such as `Mem:`), and a header word over which no other
//   line has a character joins the column to its left (`Mounted on`). The last header
//   word's column so takes the rest of every line.
// - Without a header, each span is a column, but the spans right of the last span that
//   half the lines fill join it, so that the last column takes the rest of its line
//   (`name -> target` in a listing of files).
// - A cell is the text of a line within its column, from its first word to its last,
//   the spaces between them kept; a column where the line has no word makes no cell.
//
// Where it cannot guess: a column with spaces inside its values but no header over it
// (a file name with spaces, when others are short) is cut at those spaces; a title that
// fits the columns and names enough of them is taken for the header; a line of more
// than kStoredWords words is never taken for prose nor for the header; values that
// overflow their column and push the rest of their line right make that line prose;
// only the first kMaxWidth positions of a line are told apart, the rest goes to its
// last column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace keldy::columns {

/// One cell of an aligned line: its column and its bytes, a view into the line.
struct AlignedCell {
  std::size_t column = 0;
  std::string_view text;
};

/// Finds the columns of a text aligned in columns, over two readings of it: the first
/// hands every line to add_line() in order, then finish() decides the edges; the
/// second asks cells() for the cells of each line. Memory holds a few counters per
/// position and, for the first kSummaryLines lines only, a short summary of each.
class AlignedLayout {
 public:
  /// Lines with a summary, those a worksheet can hold; later lines count towards the
  /// edges but are always read as table lines.
  static constexpr std::size_t kSummaryLines = 8192;
  /// A line of more words than this keeps no word positions, and so is a table line.
  static constexpr std::size_t kStoredWords = 32;
  /// Positions told apart; from here on, a line's text belongs to its last column.
  static constexpr std::uint32_t kMaxWidth = 1u << 16;

  /// The first reading: line i of the text, in order, without its line feed (carriage
  /// returns and NULs already dropped).
  void add_line(std::string_view line);
  /// Decides the edges from all the lines added. Call once, after the last add_line().
  void finish();
  /// The second reading: replaces `out` with the cells of line `index`, given the same
  /// bytes as add_line() was, left to right. A rule or prose line is one cell in column
  /// 0, its text without the spaces at its ends.
  void cells(std::size_t index, std::string_view line, std::vector<AlignedCell>& out) const;
  /// The columns of the table (0 before finish() or for a text with no table line).
  std::size_t columns() const { return columns_; }

 private:
  enum class Kind : std::uint8_t { Blank, Rule, Table, Prose };
  struct Summary {
    Kind kind = Kind::Blank;
    bool stored = false;      ///< its words' positions are in words_
    bool numbers = false;     ///< one of its stored words is a number
    std::uint32_t first = 0;  ///< index of its first word in words_
    std::uint16_t count = 0;  ///< its words
  };
  struct Position {                ///< the counters of one position, over the table lines
    std::int32_t fill_change = 0;  ///< words starting here less words ending here
    std::int32_t starts = 0;       ///< words starting here
    std::int32_t ends = 0;         ///< words whose last character is just before here
  };

  void count_words(const Summary& line, int sign);
  std::vector<std::int32_t> fill() const;
  bool crosses_an_edge(const Summary& line, const std::vector<std::int32_t>& fill) const;
  bool names_columns(const Summary& line, const std::vector<std::int32_t>& fill) const;
  void group_spans(const std::vector<std::int32_t>& fill, const Summary* header);

  std::vector<Summary> lines_;
  struct StoredWord {
    std::uint32_t from = 0, to = 0;  ///< its characters [from, to)
    bool number = false;
  };
  std::vector<StoredWord> words_;          ///< the words of the lines that keep theirs
  std::vector<Position> positions_;        ///< up to the widest line, at most kMaxWidth + 1
  std::vector<StoredWord> scratch_;        ///< the words of the line being added
  std::int64_t table_lines_ = 0;           ///< lines counted in positions_
  std::vector<std::uint16_t> column_at_;   ///< the column of each position, after finish()
  std::vector<std::int32_t> aligned_end_;  ///< the column of a header word ending here, or -1
  std::size_t columns_ = 0;
};

}  // namespace keldy::columns
