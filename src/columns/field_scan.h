// The two readings of the field modes: the counts of records and fields, and each
// field handed to its column file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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
Counts analyse_fields(TextReader& in, Dialect dialect, std::int64_t& open_quote_line);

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
