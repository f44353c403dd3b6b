#include "columns/field_scan.h"

#include <algorithm>
#include <cstring>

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

// A cell that the cell pass reads as it reads a word: no line feed, no space first, no
// longer than a label (so that no typing of long words applies).
bool plain(const Field& f) {
  return f.size <= kLongCell && (f.size == 0 || f.text[0] != ' ') &&
         (!f.quoted || std::memchr(f.text.data(), '\n', f.text.size()) == nullptr);
}

char* put_length(char* at, std::size_t n) {
  *at++ = static_cast<char>(n & 0xFFu);
  *at++ = static_cast<char>(n >> 8u);
  return at;
}

}  // namespace

Counts analyse_fields(TextReader& in, Dialect dialect, std::int64_t& open_quote_line) {
  Counter counter;
  RecordSplitter splitter(dialect, counter);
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
  if (plain(f)) {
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
  *at++ = '\n';
  std::fill_n(at, 16, '\0');
  return {start, static_cast<std::size_t>(at - start)};
}

}  // namespace keldy::columns
