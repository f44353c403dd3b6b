// The field modes over the record splitter's one rule: the counts of records and
// fields, each field handed to its column file, and each kept record's cursor that
// makes the cells straight from the kept text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "columns/analysis.h"
#include "columns/column_files.h"
#include "columns/delimited.h"
#include "columns/text_reader.h"
#include "run/state.h"

namespace keldy::columns {

/// Reads the text to its end and counts it in records and fields as analyse() counts
/// lines and words: line_feeds the records ended by a line feed, most_boundaries and
/// last_word_col the highest field index of any record, cell the most bytes between two
/// delimiters or line feeds. Sets `open_quote_line` to the line of a quote that never
/// closes, or 0.
/// With `starts`, also where each record after the first begins (after the line feed
/// that ends the one before), for the first kMaxRow of them: the kept records' starts.
Counts analyse_fields(TextReader& in, Dialect dialect, std::int64_t& open_quote_line,
                      RecordStarts* starts = nullptr);

/// True when a field's line in its column file is its text and the line feed after it:
/// a cell that the cell pass reads as it reads a word, no longer than a label, with no
/// line feed and no space first, and not written as text (`="..."`).
inline bool plain_line(const Field& f) {
  return f.makes_cell() && !f.as_text && f.size <= kMaxLabel && (f.size == 0 || f.text[0] != ' ') &&
         (!f.quoted || f.text.find('\n') == std::string_view::npos);
}

/// A field's line in its column file (see column_files.h), built in `buf`. A field that
/// makes no cell is the placeholder line.
std::string_view column_line(const Field& field, LineRoom& buf);

/// One field's cell as a row's cursor (RowFields) finds it in the kept text.
struct FieldCell {
  enum class Kind : std::uint8_t {
    None,   ///< no cell: a field of nothing but spaces, unquoted
    Plain,  ///< `text`, typed as a word is: what plain_line() holds a line of; the byte
            ///< after it is no digit and no full stop, and 16 bytes from it can be read
    Line,   ///< `text` is the field's line in its column file (column_line()), a tagged one
  };
  Kind kind = Kind::None;
  std::string_view text;
};

/// What the cursors of one pass over the cells share: the record splitter, for the
/// fields that are more than their bytes (written as text, longer than a label, quoted
/// over a line feed or with bytes after the closing quote), and room for a field's
/// copy. Each pass has its own; the views of the cells it hands out last until the
/// next field.
class FieldCopy {
 public:
  explicit FieldCopy(Dialect dialect) : splitter_(dialect, sink_) {}
  FieldCopy(const FieldCopy&) = delete;
  FieldCopy& operator=(const FieldCopy&) = delete;

 private:
  friend class RowFields;
  struct Last final : FieldSink {
    Field last;
    bool got = false;
    void field(const Field& f) override {
      last = f;
      got = true;
    }
  };
  // A copy of `cell` with a line feed after it.
  FieldCell plain(std::string_view cell);

  Last sink_;
  RecordSplitter splitter_;
  std::array<char, kLongestColumnLine + 16> line_{};
};

/// Where one record stands in the kept text (KeptText::text(), read for
/// KeptText::kReadAhead bytes past its end): the rule of RecordSplitter, the same
/// fields in the same columns, so that the cells can be made column by column straight
/// from the kept text. Fields that are their bytes, or a quoted label's with `""` read
/// as one quote, are found in place or copied; the others go through the record
/// splitter of a FieldCopy.
class RowFields {
 public:
  /// A cursor for every record of `text` up to `max_rows` of them: the part after the
  /// last record's line feed included. Where records may span lines, `starts` says where
  /// they begin, as analyse_fields() found them; without it, the record splitter does.
  static std::vector<RowFields> rows_of(std::string_view text, Dialect dialect,
                                        std::size_t max_rows, const RecordStarts* starts = nullptr);

  /// True once the record's last field was taken.
  bool done() const { return done_; }
  /// Where in the text the record's next field begins.
  std::size_t position() const { return at_; }

  /// The record's next field; a copy, where one is made, lies in `copy`.
  FieldCell next(std::string_view text, Dialect dialect, FieldCopy& copy) {
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::size_t p = at_;
    while (s[p] == ' ') ++p;  // the line feeds after the text end this too
    if (!(dialect.quoted && (s[p] == '"' || s[p] == '='))) [[likely]] {
      if (p >= n) {  // spaces up to the end of the text: no cell
        done_ = true;
        return {};
      }
      const std::size_t e = field_end(s + p, s + n, dialect.delimiter) - s;
      std::size_t q = e;
      while (q > p && s[q - 1] == ' ') --q;
      if (q - p <= kMaxLabel) {
        if (e >= n) {
          done_ = true;
        } else {
          done_ = s[e] == '\n';
          at_ = static_cast<std::uint32_t>(e + 1);
        }
        if (q == p) return {};
        // The byte after it fences a number's digits, as a line feed does, unless the
        // delimiter could be read as part of one.
        const std::string_view cell(s + p, q - p);
        if ((s[q] < '0' || s[q] > '9') && s[q] != '.') [[likely]]
          return {FieldCell::Kind::Plain, cell};
        return copy.plain(cell);
      }
    } else if (s[p] == '"') {
      return quoted(text, p, dialect.delimiter, copy);
    }
    return through_splitter(text, copy);
  }

 private:
  explicit RowFields(std::size_t at) : at_(static_cast<std::uint32_t>(at)) {}
  // The first delimiter or line feed from `p`, or `end`.
  static const char* field_end(const char* p, const char* end, char delimiter);
  FieldCell through_splitter(std::string_view text, FieldCopy& copy);
  // The quoted field whose opening quote is at `p`. One whose cell is the bytes inside
  // its quotes, `""` read as one quote, with no line feed among them, a delimiter or
  // line feed right after the closing quote, and a label's length at most with no space
  // first, is found here: in place, or where it has a `""`, as a copy. Any other goes
  // through the record splitter.
  FieldCell quoted(std::string_view text, std::size_t p, char delimiter, FieldCopy& copy);

  std::uint32_t at_;
  bool done_ = false;
};

/// Reads the text and hands each column line to `put(column, line)` as scan_words()
/// does: field j of record i as line i of column file j, and after each record that a
/// line feed ends, a placeholder for every column from after its last field up to
/// `end_col`. Columns above `end_col` and records above kMaxRow are not put; every line
/// can be read kLineReadAhead bytes from its start.
template <typename Put>
void scan_fields(TextReader& in, Dialect dialect, std::int16_t end_col, Put&& put) {
  struct Sink final : FieldSink {
    Put& put;
    std::int64_t end_col;
    std::int64_t row = 0, next_col = 0;
    bool done = false;  // a record beyond kMaxRow began
    LineRoom buf{};

    Sink(Put& p, std::int64_t e) : put(p), end_col(e) {}
    void pad() {
      for (; next_col <= end_col; ++next_col) put(next_col, placeholder_line());
    }
    void field(const Field& f) override {
      if (done) return;
      if (f.record != row) {
        pad();
        row = f.record;
        next_col = 0;
        if (row > kMaxRow) {
          done = true;
          return;
        }
      }
      // Most fields are their text and the line feed after it.
      if (f.column <= end_col)
        put(f.column, plain_line(f) ? std::string_view(f.text.data(), f.text.size() + 1)
                                    : column_line(f, buf));
      next_col = f.column + 1;
    }
  } sink(put, end_col);
  RecordSplitter splitter(dialect, sink);
  for (std::string_view text; !sink.done && !(text = in.rest()).empty(); in.skip(text.size()))
    splitter.feed(text);
  if (sink.done) return;
  splitter.finish();
  // A last record ended by a line feed is padded as every record before it was.
  if (!sink.done && splitter.record_ends() > sink.row) sink.pad();
}

}  // namespace keldy::columns
