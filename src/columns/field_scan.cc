#include "columns/field_scan.h"

#include <algorithm>
#include <bit>

#include "common/byte_scan.h"

namespace keldy::columns {
namespace {

struct Counter final : FieldSink {
  std::int64_t last_col = 0;
  std::uint64_t longest = 0;
  void field(const Field& f) override {
    last_col = std::max(last_col, f.column);
    longest = std::max(longest, f.size);
  }
};

char* put_length(char* at, std::size_t n) {
  *at++ = static_cast<char>(n & 0xFFu);
  *at++ = static_cast<char>(n >> 8u);
  return at;
}

// The counts of the plain dialect, where every delimiter ends a field and every line
// feed a record, eight bytes at a time: the fields of a record are its delimiters and
// one, and the longest field is told from the bytes between them.
Counts count_plain(TextReader& in, char delimiter) {
  Counts c;
  std::int64_t fields_before = 0;  // delimiters so far in the record
  std::uint64_t at = 0, mark = 0;  // bytes read; where the field being read began
  std::uint64_t longest = 0;
  const auto end_field = [&](std::uint64_t end) {
    longest = std::max(longest, end - mark);
    mark = end + 1;
  };
  for (std::string_view text; !(text = in.rest()).empty(); in.skip(text.size())) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8, at += 8) {
      const std::uint64_t v = bytes::load8(text.data() + i);
      const std::uint64_t feeds = bytes::bytes_equal(v, '\n');
      std::uint64_t ends = feeds | bytes::bytes_equal(v, static_cast<unsigned char>(delimiter));
      for (; ends != 0; ends &= ends - 1) {
        const int k = std::countr_zero(ends) / 8;
        end_field(at + static_cast<std::uint64_t>(k));
        if (text[i + static_cast<std::size_t>(k)] == '\n') {
          c.most_boundaries = std::max(c.most_boundaries, fields_before);
          fields_before = 0;
          ++c.line_feeds;
        } else {
          ++fields_before;
        }
      }
    }
    for (; i < text.size(); ++i, ++at) {
      if (text[i] == '\n') {
        end_field(at);
        c.most_boundaries = std::max(c.most_boundaries, fields_before);
        fields_before = 0;
        ++c.line_feeds;
      } else if (text[i] == delimiter) {
        end_field(at);
        ++fields_before;
      }
    }
  }
  end_field(at);
  c.most_boundaries = std::max(c.most_boundaries, fields_before);
  c.last_word_col = c.most_boundaries;
  c.cell = static_cast<std::int64_t>(std::min<std::uint64_t>(longest, kHeldBytes)) + 1;
  return c;
}

}  // namespace

Counts analyse_fields(TextReader& in, Dialect dialect, std::int64_t& open_quote_line) {
  open_quote_line = 0;
  if (!dialect.quoted) return count_plain(in, dialect.delimiter);
  Counter counter;
  RecordSplitter splitter(dialect, counter, false);
  for (std::string_view text; !(text = in.rest()).empty(); in.skip(text.size()))
    splitter.feed(text);
  splitter.finish();
  open_quote_line = splitter.open_quote_line();
  Counts c;
  c.line_feeds = splitter.record_ends();
  c.most_boundaries = c.last_word_col = counter.last_col;
  c.cell = static_cast<std::int64_t>(std::min<std::uint64_t>(counter.longest, kHeldBytes)) + 1;
  return c;
}

std::string_view column_line(const Field& f, std::array<char, kLongestColumnLine + 16>& buf) {
  if (!f.makes_cell()) return {kPaddedPlaceholder.data(), sizeof kPlaceholder - 1};
  char* const start = buf.data();
  char* at = start;
  if (plain_line(f)) {
    at = std::copy(f.text.begin(), f.text.end(), at);
  } else if (f.size <= kLongCell) {
    *at++ = ' ';
    *at++ = kTagWhole;
    *at++ = static_cast<char>(f.size);
    at = std::copy(f.text.begin(), f.text.end(), at);
  } else if (f.number.empty()) {
    *at++ = ' ';
    *at++ = kTagLabel;
    at = put_length(at, f.text.size());
    at = std::copy(f.text.begin(), f.text.end(), at);
  } else {
    const std::string_view head = f.text.substr(0, kLongCell + 1);
    *at++ = ' ';
    *at++ = kTagNumber;
    at = put_length(at, f.number.size());
    at = put_length(at, head.size());
    at = std::copy(f.number.begin(), f.number.end(), at);
    at = std::copy(head.begin(), head.end(), at);
  }
  *at++ = '\n';  // `buf` holds 16 bytes more, to be read past the line
  return {start, static_cast<std::size_t>(at - start)};
}

}  // namespace keldy::columns
