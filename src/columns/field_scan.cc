#include "columns/field_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_scan.h"

namespace keldy::columns {
namespace {

char* put_length(char* at, std::size_t n) {
  *at++ = static_cast<char>(n & 0xFFu);
  *at++ = static_cast<char>(n >> 8u);
  return at;
}

// The counts of the field modes without copying a field: the fields of a record are
// its delimiters outside quotes and one, its records the line feeds outside quotes, and
// the longest field is told from the bytes between them. Eight bytes at a time where no
// quote can open among them; quotes, where they open a field, a byte at a time as the
// record splitter reads them.
class FieldCounter {
 public:
  FieldCounter(Dialect dialect, RecordStarts* starts)
      : delimiter_(dialect.delimiter), quoted_(dialect.quoted), starts_(starts) {}

  void feed(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (state_ != State::Quoted && state_ != State::QuoteSeen && state_ != State::EqualsSeen &&
          i + 8 <= text.size() && eight(bytes::load8(text.data() + i))) {
        i += 8;
        at_ += 8;
        continue;
      }
      one(text[i]);
      ++i;
      ++at_;
    }
  }

  Counts finish(std::int64_t& open_quote_line) {
    open_quote_line = state_ == State::Quoted ? quote_line_ : 0;
    end_field();
    c_.most_boundaries = c_.last_word_col = std::max(c_.most_boundaries, fields_before_);
    c_.cell = static_cast<std::int64_t>(std::min<std::uint64_t>(longest_, kHeldBytes)) + 1;
    return c_;
  }

 private:
  enum class State { Start, Plain, Quoted, QuoteSeen, EqualsSeen };

  void end_field() {
    longest_ = std::max(longest_, at_ - mark_);
    mark_ = at_ + 1;
  }
  // The record ends at a line feed; the next begins at `next`.
  void end_record(std::uint64_t next) {
    c_.most_boundaries = std::max(c_.most_boundaries, fields_before_);
    fields_before_ = 0;
    ++c_.line_feeds;
    if (starts_ != nullptr && c_.line_feeds <= kMaxRow)
      starts_->push_back(static_cast<std::uint32_t>(next));
  }

  // Eight bytes outside quotes, unless a quote among them may open a field: false then,
  // and nothing is counted.
  bool eight(std::uint64_t v) {
    const std::uint64_t feeds = bytes::bytes_equal(v, '\n');
    const std::uint64_t ends =
        feeds | bytes::bytes_equal(v, static_cast<unsigned char>(delimiter_));
    // A `=` may open a field written as text (`="..."`).
    if (quoted_ && (bytes::bytes_equal(v, '"') | bytes::bytes_equal(v, '=')) != 0 &&
        (ends != 0 || state_ == State::Start))
      return false;
    const std::uint64_t spaces = bytes::bytes_equal(v, ' ');
    std::uint64_t after = ~std::uint64_t{0};  // the lanes after the last end
    for (std::uint64_t e = ends; e != 0; e &= e - 1) {
      const int k = std::countr_zero(e) / 8;
      const std::uint64_t saved = at_;
      at_ += static_cast<std::uint64_t>(k);
      end_field();
      at_ = saved;
      if ((feeds >> (8 * k)) & 0x80) {
        end_record(at_ + static_cast<std::uint64_t>(k) + 1);
        ++line_;
      } else {
        ++fields_before_;
      }
      state_ = State::Start;
      after = k == 7 ? 0 : ~std::uint64_t{0} << (8 * (k + 1));
    }
    // Only spaces since the field began: it may still open a quote.
    const std::uint64_t rest = after & 0x8080808080808080ull;
    if (state_ == State::Start && (spaces & rest) != rest) state_ = State::Plain;
    return true;
  }

  void one(char ch) {
    switch (state_) {
      case State::Start:
        if (ch == ' ') return;
        if (quoted_ && (ch == '"' || ch == '=')) {
          state_ = ch == '"' ? State::Quoted : State::EqualsSeen;
          quote_line_ = line_;
          return;
        }
        state_ = State::Plain;
        [[fallthrough]];
      case State::Plain:
        if (ch == delimiter_) {
          end_field();
          ++fields_before_;
          state_ = State::Start;
        } else if (ch == '\n') {
          end_field();
          end_record(at_ + 1);
          ++line_;
          state_ = State::Start;
        }
        return;
      case State::Quoted:
        if (ch == '"') state_ = State::QuoteSeen;
        if (ch == '\n') ++line_;
        return;
      case State::EqualsSeen:  // a quote after the `=` opens the field's quotes
        state_ = ch == '"' ? State::Quoted : State::Plain;
        if (ch != '"') one(ch);
        return;
      case State::QuoteSeen:
        if (ch == '"') {
          state_ = State::Quoted;
          return;
        }
        state_ = State::Plain;  // the closing quote: the bytes up to the delimiter follow
        one(ch);
        return;
    }
  }

  char delimiter_;
  bool quoted_;
  RecordStarts* starts_;
  State state_ = State::Start;
  Counts c_;
  std::int64_t fields_before_ = 0;          // delimiters so far in the record
  std::uint64_t at_ = 0, mark_ = 0;         // bytes read; where the field began
  std::uint64_t longest_ = 0;               // the most bytes between two ends
  std::int64_t line_ = 1, quote_line_ = 0;  // lines counted from 1, quotes included
};

}  // namespace

Counts analyse_fields(TextReader& in, Dialect dialect, std::int64_t& open_quote_line,
                      RecordStarts* starts) {
  FieldCounter counter(dialect, starts);
  for (std::string_view text; !(text = in.rest()).empty(); in.skip(text.size())) counter.feed(text);
  return counter.finish(open_quote_line);
}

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
  struct Nothing final : FieldSink {
    void field(const Field&) override {}
  } nothing;
  RecordSplitter splitter(dialect, nothing, false);
  while (rows.size() < max_rows && at < text.size()) {
    at += splitter.feed_some(text.substr(at), RecordSplitter::Pause::Record);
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
    if (hits != 0) return p + std::countr_zero(hits) / 8;
  }
  while (p < end && *p != delimiter && *p != '\n') ++p;
  return p;
}

FieldCell RowFields::through_splitter(std::string_view text, FieldCopy& copy) {
  RecordSplitter& splitter = copy.splitter_;
  splitter.restart();
  copy.sink_.got = false;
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

std::string_view column_line(const Field& f, std::array<char, kLongestColumnLine + 16>& buf) {
  if (!f.makes_cell()) return {kPaddedPlaceholder.data(), sizeof kPlaceholder - 1};
  char* const start = buf.data();
  char* at = start;
  if (plain_line(f)) {
    at = std::copy(f.text.begin(), f.text.end(), at);
  } else if (f.size <= kMaxLabel && !f.as_text) {
    *at++ = ' ';
    *at++ = kTagWhole;
    *at++ = static_cast<char>(f.size);
    at = std::copy(f.text.begin(), f.text.end(), at);
  } else if (f.number.empty()) {  // a long label, or one written as text
    *at++ = ' ';
    *at++ = kTagLabel;
    at = put_length(at, f.text.size());
    at = std::copy(f.text.begin(), f.text.end(), at);
  } else {
    const std::string_view head = f.text.substr(0, kMaxLabel + 1);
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
