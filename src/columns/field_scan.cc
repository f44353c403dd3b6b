/*
 * Counts records and fields, places a cursor at the start of each kept record, and turns fields
 * into cells or column file lines. analyse_fields() runs a RecordSplitter over the whole text, and
 * the starts it gathers let rows_of() place cursors without splitting again. RowFields::next()
 * settles simple fields itself and leaves the others to quoted() or through_splitter(), which
 * update at_ and done_ for the field after. The cursors of a pass share one FieldCopy, so a cell
 * lying in its buffer must be used before another field is taken.
 */
#include "columns/field_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_scan.h"

namespace keldy::columns {
Counts analyse_fields(TextReader& in, Dialect dialect, std::int64_t& open_quote_line,
                      RecordStarts* starts) {
  // The record splitter's rule, its fields counted and not kept.
  RecordSplitter splitter(dialect);
  splitter.keep_starts(starts);
  for (std::string_view text; !(text = in.rest()).empty(); in.skip(text.size()))
    splitter.feed(text);
  // Ends a last record that has no line feed, so it must come before the counts are read.
  splitter.finish();
  open_quote_line = splitter.open_quote_line();
  Counts c;
  c.line_feeds = splitter.record_ends();
  c.most_boundaries = c.last_word_col = splitter.most_fields();
  c.cell =
      static_cast<std::int64_t>(std::min<std::uint64_t>(splitter.longest_field(), kHeldBytes)) + 1;
  return c;
}

// Fences a cell whose next byte could pass for part of a number: with `.` as delimiter, `12.5`
// holds the cell `12`, which must not read on into `.5`. The caller has checked that the cell is
// no longer than a label.
FieldCell FieldCopy::plain(std::string_view cell) {
  std::copy(cell.begin(), cell.end(), line_.begin());
  line_[cell.size()] = '\n';
  return {FieldCell::Kind::Plain, std::string_view(line_.data(), cell.size())};
}

std::vector<RowFields> RowFields::rows_of(std::string_view text, Dialect dialect,
                                          std::size_t max_rows, const RecordStarts* starts) {
  std::vector<RowFields> rows;
  // Room for every row at once: a row takes a byte of the text at least.
  rows.reserve(std::min(max_rows, text.size() + 1));
  // The first record begins at 0, which `starts` leaves out. A text of two line feeds gives
  // cursors at 0, 1 and 2, the last on an empty record.
  rows.push_back(RowFields(0));
  std::size_t at = 0;
  if (starts != nullptr) {
    for (std::size_t i = 0; i < starts->size() && rows.size() < max_rows; ++i)
      rows.push_back(RowFields((*starts)[i]));
    return rows;
  }
  if (!dialect.quoted) {  // each line a record
    while (rows.size() < max_rows) {
      const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
      if (feed == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
      rows.push_back(RowFields(at));
    }
    return rows;
  }
  // A record may span lines: where each ends, the record splitter says.
  RecordSplitter splitter(dialect);
  while (rows.size() < max_rows && at < text.size()) {
    at += splitter.feed_some(text.substr(at), RecordSplitter::Pause::Record);
    // Not paused means that the text ran out inside the last record, so no other begins.
    if (!splitter.paused()) break;
    rows.push_back(RowFields(at));
  }
  return rows;
}

const char* RowFields::field_end(const char* p, const char* end, char delimiter) {
  for (; end - p >= 8; p += 8) {
    const std::uint64_t v = bytes::load8(p);
    const std::uint64_t hits =
        bytes::bytes_equal(v, static_cast<unsigned char>(delimiter)) | bytes::bytes_equal(v, '\n');
    // The lowest mark is the first match: one in bits 16 to 23 gives offset 2.
    if (hits != 0) return p + std::countr_zero(hits) / 8;
  }
  while (p < end && *p != delimiter && *p != '\n') ++p;
  return p;
}

namespace {

// The first quote or line feed from `p`, or `end`.
const char* quote_end(const char* p, const char* end) {
  for (; end - p >= 8; p += 8) {
    const std::uint64_t v = bytes::load8(p);
    const std::uint64_t hits = bytes::bytes_equal(v, '"') | bytes::bytes_equal(v, '\n');
    if (hits != 0) return p + std::countr_zero(hits) / 8;
  }
  while (p < end && *p != '"' && *p != '\n') ++p;
  return p;
}

}  // namespace

// For `"a""b",` the loop copies `a"`, the rest adds `b`, and the cell is `a"b`. at_ stays at the
// field's start until every test has passed, so that through_splitter() can read the whole field
// afresh.
FieldCell RowFields::quoted(std::string_view text, std::size_t p, char delimiter, FieldCopy& copy) {
  const char* const s = text.data();
  const char* const end = s + text.size();
  const char* const open = s + p + 1;
  const char* from = open;  // the cell's bytes not yet copied
  const char* close = quote_end(open, end);
  char* const room = copy.line_.data();
  std::size_t copied = 0;
  for (; end - close >= 2 && *close == '"' && close[1] == '"'; close = quote_end(from, end)) {
    // `""`: the bytes up to it and one quote
    const auto k = static_cast<std::size_t>(close + 1 - from);
    // Tested before the copy, which keeps the bytes within the room.
    if (copied + k > kMaxLabel) return through_splitter(text, copy);
    std::memcpy(room + copied, from, k);
    copied += k;
    from = close + 2;
  }
  if (end - close < 2 || *close != '"' || (close[1] != delimiter && close[1] != '\n'))
    return through_splitter(text, copy);
  const auto rest = static_cast<std::size_t>(close - from);
  const std::size_t size = copied + rest;
  if (size == 0 || size > kMaxLabel || *(copied == 0 ? open : room) == ' ')
    return through_splitter(text, copy);
  done_ = close[1] == '\n';
  at_ = static_cast<std::uint32_t>(close + 2 - s);
  // Used in place: the closing quote after it already fences a number's digits.
  if (copied == 0) return {FieldCell::Kind::Plain, std::string_view(open, size)};
  std::memcpy(room + copied, from, rest);
  room[size] = '\n';
  return {FieldCell::Kind::Plain, std::string_view(room, size)};
}

FieldCell RowFields::through_splitter(std::string_view text, FieldCopy& copy) {
  RecordSplitter& splitter = copy.splitter_;
  splitter.restart();
  copy.sink_.got = false;
  // From at_, not from the opening quote, so the splitter also sees the spaces before the field.
  const std::size_t from = at_;
  const std::size_t taken = splitter.feed_some(text.substr(from), RecordSplitter::Pause::Field);
  if (splitter.paused()) {
    done_ = splitter.ended_record();
    at_ = static_cast<std::uint32_t>(from + taken);
  } else {  // the text ends the field and the record
    splitter.finish();
    done_ = true;
  }
  if (!copy.sink_.got) return {};
  const Field& f = copy.sink_.last;
  if (!f.makes_cell()) return {};
  if (plain_line(f)) return {FieldCell::Kind::Plain, f.text};
  return {FieldCell::Kind::Line, column_line(f, copy.line_)};
}

std::string_view column_line(const Field& f, LineRoom& buf) {
  if (!f.makes_cell()) return placeholder_line();
  if (plain_line(f)) {
    char* const end = std::copy(f.text.begin(), f.text.end(), buf.data());
    *end = '\n';
    return {buf.data(), f.text.size() + 1};
  }
  // What is left here begins with a space or holds a line feed inside quotes.
  if (f.size <= kMaxLabel && !f.as_text) return whole_line(buf, f.text);
  if (f.number.empty()) return label_line(buf, f.text);  // a long label, or one written as text
  return number_line(buf, f.number, f.text.substr(0, kMaxLabel + 1));
}

}  // namespace keldy::columns
