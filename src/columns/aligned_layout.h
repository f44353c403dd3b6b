// The column edges of a table aligned in columns, as commands print them.
//
// The rule, in plain words:
//
// - Positions count characters: a UTF-8 sequence is one, and so is each byte of text
//   that is not UTF-8. A tab moves to the next multiple of 8, as a terminal shows it.
//   Spaces and tabs separate words; a word is a run of other characters. A number here
//   is a word of digits, with `.`, `,`, `:`, `+`, `-` or `%` among them.
// - A blank line makes no cell. A rule, a line of only `-`, `=`, `+`, `|` and `:` with a
//   run of three `-` or `=`, is no part of the table: it becomes one label in column 0.
// - The first line that a rule underlines (blank lines between them aside) that has two
//   words or more and none that is a number is the header: the lines above it are
//   prose.
// - Prose, a line that is no part of the table, is also told by its words that cross
//   the columns of the other lines. A column here is a run of positions that more than
//   a third of the lines fill; it starts (or ends) strongly where a third of the lines
//   start (or end) a word. A word that is not a number makes its line prose when it
//   starts left of a column that starts strongly without ending where that column ends
//   strongly, or runs into a further column that starts strongly, or runs over a strong
//   end into a further column without having started where its first column starts
//   strongly (so that a header wider than its values is no prose). Such a line below
//   the header whose words each lie in one of the columns found without it is table
//   after all.
// - Without a rule under it, the header is the first, second or third of the remaining
//   lines when none of its words is a number and it names more than half of the
//   columns (and at least two) that half of the lines below it fill. The lines above
//   the header are prose too. Without a header, the first line is prose when one of
//   its words reaches over two of the columns that half of the lines below it fill: a
//   title such as `total 752` over a listing of files. Each prose line becomes one
//   label in column 0 and plays no part in the edges.
// - The edges are the places where no line of the table has a character: each run of
//   filled positions is a span, so that right-aligned headers stand over their
//   right-aligned values and no word is ever cut by an edge.
// - With a header, a span that holds header words is cut after each of them but the
//   last: each part is the column of its header word. A part joins the column to its
//   left when no word of another line starts in it nor ends with its header word
//   (leaving aside as many as start where the header words before it in the span
//   start, such as values as wide as `CONTAINER ID`): `on` of `Mounted on`. So does
//   every span without a header word (`South East` under `Where`, the arguments of a
//   command under `COMMAND`), but for a span before the first header word, which is
//   column 0 (row names such as `Mem:`). The column of the last header word so takes
//   the rest of every line. A word that ends where a later header word of its span
//   ends, as a third of the lines' words there do, stands under that header word (a
//   figure that reaches left under the column before).
// - Without a header, each span is a column, but the spans right of the last one that
//   half of the lines fill join it, so that the last column takes the rest of its line
//   (`name -> target` in a listing of files).
// - A cell is the text of a line within one column, from its first word there to its
//   last, the spaces between them kept; a column where the line has no word makes no
//   cell.
//
// Where it cannot guess:
// - Without a header, values with spaces inside (a file name with spaces, where the
//   other names are shorter) are cut at those spaces, and a value too wide for its
//   column joins the columns it reaches.
// - A title among the first three lines that names enough of the columns is taken
//   for the header; one further down whose words fit the columns is a row.
// - A header word over a column that no line fills joins the column before it
//   (`TYPE MOUNTPOINTS` when nothing is mounted), as `on` of `Mounted on` should.
// - A line of only numbers, or of more than kStoredWords words, is never prose nor
//   the header; where prose is more than a third of the lines, it may shape the
//   columns.
// - A figure so wide that it pushes the next one past the end of that one's header
//   word puts it in the column after.
// - Characters that a terminal shows in two places count as one.
// - Only the first kMaxWidth positions of a line are told apart; what lies beyond
//   goes to the line's last column.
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
  /// edges, and are read as rules, blank or table lines, never as prose.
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
  struct Summary {  ///< what finish() and cells() know of one line
    Kind kind = Kind::Blank;
    bool stored = false;      ///< its words' positions are in words_
    bool numbers = false;     ///< one of its stored words is a number
    std::uint32_t first = 0;  ///< index of its first word in words_
    std::uint16_t count = 0;  ///< its words
  };
  struct StoredWord {
    std::uint32_t from = 0, to = 0;  ///< its characters [from, to)
    bool number = false;
  };
  struct Position {                ///< the counters of one position, over the table lines
    std::int32_t fill_change = 0;  ///< words starting here less words ending here
    std::int32_t starts = 0;       ///< words starting here
    std::int32_t ends = 0;         ///< words whose last character is just before here
  };
  struct Span {  ///< a run of positions that some line fills
    std::uint32_t from = 0, to = 0;
    std::int32_t most = 0;  ///< the most lines that fill one of its positions
  };
  static constexpr std::uint16_t kGap = 0x8000;  ///< in column_at_: a place no span fills

  /// Adds (`sign` 1) or takes away (-1) the stored words of `line` in the counts.
  void count_words(const Summary& line, int sign);
  /// How many table lines fill each position.
  std::vector<std::int32_t> fill() const;
  static std::vector<Span> spans_of(const std::vector<std::int32_t>& fill);
  /// True when a word of `line` crosses the strong edges of the lines (see the rule).
  bool crosses_an_edge(const Summary& line, const std::vector<std::int32_t>& fill) const;
  /// True when `line`, weighed against `fill` (without it), names the columns.
  bool names_columns(const Summary& line, const std::vector<std::int32_t>& fill) const;
  /// True when a word of `line` reaches over two spans that half of the lines fill, or
  /// into a place between such spans that no line fills.
  bool joins_columns(const Summary& line, const std::vector<Span>& spans) const;
  /// Sets column_at_, aligned_end_ and columns_ from the spans of `fill`.
  void group_spans(const std::vector<std::int32_t>& fill, const Summary* header);
  /// True when each word of `line` lies in one column, after group_spans().
  bool fits(const Summary& line) const;
  /// The column of the word at characters [from, to), after group_spans().
  std::size_t column_of(std::uint32_t from, std::uint32_t to) const;

  std::vector<Summary> lines_;             ///< the first kSummaryLines lines
  std::vector<StoredWord> words_;          ///< the words of the lines that keep theirs
  std::vector<StoredWord> scratch_;        ///< the words of the line being added
  std::vector<Position> positions_;        ///< up to the widest line, at most kMaxWidth + 1
  std::int64_t table_lines_ = 0;           ///< lines counted in positions_
  std::vector<std::uint16_t> column_at_;   ///< the column of each position, kGap between spans
  std::vector<std::int32_t> aligned_end_;  ///< the column of a header word ending here, or -1
  std::size_t columns_ = 0;
};

}  // namespace keldy::columns
