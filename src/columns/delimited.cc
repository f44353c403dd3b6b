#include "columns/delimited.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "columns/number_form.h"
#include "common/byte_scan.h"
#include "run/notices.h"

namespace keldy::columns {
namespace {

// The first byte from `p` that is `a` or `b`; `end` when there is none.
const char* find_either(const char* p, const char* end, char a, char b) {
  for (; end - p >= 8; p += 8) {
    const std::uint64_t v = bytes::load8(p);
    // A match sets the high bit of its byte: one in the third byte sets bit 23, and 23 / 8 gives
    // offset 2.
    const std::uint64_t hits = bytes::bytes_equal(v, static_cast<unsigned char>(a)) |
                               bytes::bytes_equal(v, static_cast<unsigned char>(b));
    if (hits != 0) return p + std::countr_zero(hits) / 8;
  }
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

}  // namespace

std::optional<std::string> delimiter_error(std::string_view value) {
  if (value.size() == 1 && value[0] != ' ' && value[0] != '"' && value[0] != '\r' &&
      value[0] != '\n' && value[0] != '\0')
    return std::nullopt;
  return filled(notice(Notice::InvalidDelimiter), {value});
}

std::string open_quote_warning(std::int64_t line) {
  return filled(notice(Notice::OpenQuote), {std::to_string(line)});
}

RecordSplitter::RecordSplitter(Dialect dialect, FieldSink& sink, bool keep_text)
    : dialect_(dialect), sink_(&sink), keep_text_(keep_text) {}

RecordSplitter::RecordSplitter(Dialect dialect) : dialect_(dialect), keep_text_(false) {}

// Every byte of a field's cell goes through here: the first kHeldBytes into held_, and
// once the field is longer, all of them into the number's short form as well.
void RecordSplitter::take(const char* bytes, std::size_t n) {
  if (!keep_text_) {
    length_ += n;
    return;
  }
  // With 1000 bytes held and 100 coming, k is 24: the number form gets the 1024 held bytes, then
  // the other 76. Later calls have k = 0.
  const std::size_t k = std::min(n, kHeldBytes - held_size_);
  std::memcpy(held_.data() + held_size_, bytes, k);
  held_size_ += k;
  length_ += n;
  if (length_ > kHeldBytes) {
    if (!long_) {
      long_ = true;
      number_.reset();
      number_.add(held_.data(), held_size_);
    }
    number_.add(bytes + k, n - k);
  }
}

// Bytes outside the quotes: spaces at their end may end the cell.
void RecordSplitter::take_unquoted(const char* bytes, std::size_t n) {
  const std::uint64_t from = length_;
  take(bytes, n);
  std::size_t last = n;
  while (last > 0 && bytes[last - 1] == ' ') --last;
  // Trailing spaces count in length_ but join the cell only if another byte follows: "ab " then
  // "c" in the next block moves cell_end_ from 2 to 4.
  if (last > 0) cell_end_ = from + last;
}

void RecordSplitter::end_field() {
  most_column_ = std::max(most_column_, column_);
  if (sink_ != nullptr) hand_on();
  ended_record_ = false;
  paused_ = pause_ == Pause::Field;
  held_size_ = 0;
  length_ = cell_end_ = 0;
  quoted_ = as_text_ = long_ = false;
  ++column_;
  state_ = State::FieldStart;
}

void RecordSplitter::hand_on() {
  Field f;
  f.record = record_;
  f.column = column_;
  f.quoted = quoted_;
  f.as_text = as_text_;
  f.size = cell_end_;
  f.text = std::string_view(held_.data(), std::min<std::uint64_t>(cell_end_, held_size_));
  held_[f.text.size()] = '\n';
  if (cell_end_ > kMaxLabel && keep_text_ && !as_text_) {
    if (!long_) {
      number_.reset();
      number_.add(held_.data(), f.text.size());
    }
    f.number = number_.finish(cell_end_);
  }
  sink_->field(f);
}

void RecordSplitter::end_record() {
  end_field();
  ++record_;
  ++record_ends_;
  ++line_;
  column_ = 0;
  in_record_ = false;
  if (starts_ != nullptr && record_ends_ <= kMaxRow)
    starts_->push_back(static_cast<std::uint32_t>(mark_));
  ended_record_ = true;
  paused_ = pause_ != Pause::None;
}

void RecordSplitter::restart() {
  state_ = State::FieldStart;
  held_size_ = 0;
  length_ = cell_end_ = 0;
  quoted_ = as_text_ = long_ = in_record_ = false;
  record_ = column_ = 0;
  line_ = 1;
  quote_line_ = record_ends_ = open_quote_line_ = 0;
  paused_ = ended_record_ = false;
  fed_ = mark_ = longest_ = 0;
  most_column_ = 0;
}

// A field that no sink takes ends at byte `at` of the whole text (a line feed, where
// `feed`, ending its record): only what the counts need.
void RecordSplitter::count_end(std::uint64_t at, bool feed) {
  boundary(at);
  most_column_ = std::max(most_column_, column_);
  if (!feed) {
    ++column_;
    return;
  }
  column_ = 0;
  ++record_ends_;
  ++line_;
  if (starts_ != nullptr && record_ends_ <= kMaxRow)
    starts_->push_back(static_cast<std::uint32_t>(mark_));
}

// Without quotes, what a splitter that hands on no field counts needs no state: every
// delimiter ends a field and every line feed a record, eight bytes at a time.
void RecordSplitter::count_plain(std::string_view text) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  const auto delimiter = static_cast<unsigned char>(dialect_.delimiter);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = bytes::load8(s + i);
    const std::uint64_t feeds = bytes::bytes_equal(v, '\n');
    for (std::uint64_t e = feeds | bytes::bytes_equal(v, delimiter); e != 0; e &= e - 1) {
      const int k = std::countr_zero(e);
      count_end(fed_ + i + static_cast<std::size_t>(k / 8), ((feeds >> k) & 1u) != 0);
    }
  }
  for (; i < n; ++i)
    if (s[i] == '\n' || s[i] == dialect_.delimiter) count_end(fed_ + i, s[i] == '\n');
  if (n != 0) in_record_ = s[n - 1] != '\n';
  fed_ += n;
}

// What a splitter that hands on no field counts, eight bytes at a time where no quote
// can open among them: their delimiters end fields and their line feeds records, as
// the rule would. Other bytes go through the rule, eight at a time, or, in quotes, up
// to the quote that may close them.
void RecordSplitter::count(std::string_view text) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  const auto delimiter = static_cast<unsigned char>(dialect_.delimiter);
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t base = fed_;  // where `text` begins in the whole text
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && (state_ == State::FieldStart || state_ == State::Unquoted)) {
      const std::uint64_t v = bytes::load8(s + i);
      const std::uint64_t feeds = bytes::bytes_equal(v, '\n');
      const std::uint64_t ends = feeds | bytes::bytes_equal(v, delimiter);
      // A quote or `=` opens nothing inside an unquoted field that goes on.
      const std::uint64_t marks =
          dialect_.quoted ? bytes::bytes_equal(v, '"') | bytes::bytes_equal(v, '=') : 0;
      if (marks == 0 || (ends == 0 && state_ == State::Unquoted)) {
        for (std::uint64_t e = ends; e != 0; e &= e - 1) {
          const int k = std::countr_zero(e);
          count_end(base + i + static_cast<std::size_t>(k / 8), ((feeds >> k) & 1u) != 0);
        }
        // The bytes after the last end: a field begun, where one is not a space.
        std::uint64_t after = kHigh;
        if (ends != 0) {
          const int last = 63 - std::countl_zero(ends);
          after = last == 63 ? 0 : kHigh & (~std::uint64_t{0} << (last + 1));
          state_ = State::FieldStart;
        }
        if (state_ == State::FieldStart && (bytes::bytes_equal(v, ' ') & after) != after)
          state_ = State::Unquoted;
        in_record_ = s[i + 7] != '\n';
        i += 8;
        continue;
      }
    }
    std::size_t take = std::min<std::size_t>(8, n - i);
    if (state_ == State::Quoted) {  // on to the quote that may close them
      const void* quote = std::memchr(s + i, '"', n - i);
      take = quote == nullptr
                 ? n - i
                 : static_cast<std::size_t>(static_cast<const char*>(quote) - (s + i)) + 1;
    }
    fed_ = base + i;
    (void)split(text.substr(i, take), Pause::None);
    i += take;
  }
  fed_ = base + n;
}

std::size_t RecordSplitter::feed_some(std::string_view text, Pause until) {
  if (sink_ == nullptr && until == Pause::None) {
    if (dialect_.quoted) {
      count(text);
    } else {
      count_plain(text);
    }
    return text.size();
  }
  return split(text, until);
}

std::size_t RecordSplitter::split(std::string_view text, Pause until) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char delimiter = dialect_.delimiter;
  pause_ = until;
  paused_ = false;
  while (p < end && !paused_) {
    in_record_ = true;
    switch (state_) {
      case State::FieldStart: {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        if (*p == delimiter) {
          boundary(fed_ + static_cast<std::uint64_t>(p++ - text.data()));
          end_field();
          break;
        }
        if (*p == '\n') {
          boundary(fed_ + static_cast<std::uint64_t>(p++ - text.data()));
          end_record();
          break;
        }
        if (dialect_.quoted && (*p == '"' || *p == '=')) {
          state_ = *p == '"' ? State::Quoted : State::EqualsSeen;
          quoted_ = *p++ == '"';
          quote_line_ = line_;
          break;
        }
        state_ = State::Unquoted;
        [[fallthrough]];
      }
      case State::Unquoted: {
        const char* const piece_end = find_either(p, end, delimiter, '\n');
        take_unquoted(p, static_cast<std::size_t>(piece_end - p));
        p = piece_end;
        if (p == end) break;
        boundary(fed_ + static_cast<std::uint64_t>(p - text.data()));
        if (*p++ == '\n') {
          end_record();
        } else {
          end_field();
        }
        break;
      }
      case State::Quoted: {
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        const char* const piece_end = quote == nullptr ? end : static_cast<const char*>(quote);
        line_ += std::count(p, piece_end, '\n');
        take(p, static_cast<std::size_t>(piece_end - p));
        cell_end_ = length_;
        p = piece_end;
        if (p == end) break;
        ++p;
        state_ = State::QuoteSeen;
        break;
      }
      case State::EqualsSeen:
        if (*p == '"') {
          ++p;
          quoted_ = as_text_ = true;
          state_ = State::Quoted;
        } else {  // a `=` of an unquoted field
          take_unquoted("=", 1);
          state_ = State::Unquoted;
        }
        break;
      case State::QuoteSeen:
        if (*p == '"') {  // `""`: one quote, and the quotes go on
          take(p++, 1);
          cell_end_ = length_;
          state_ = State::Quoted;
        } else {  // the closing quote: the bytes up to the delimiter follow it
          state_ = State::Unquoted;
        }
        break;
    }
  }
  pause_ = Pause::None;
  const auto taken = static_cast<std::size_t>(p - text.data());
  fed_ += taken;
  return taken;
}

void RecordSplitter::finish() {
  boundary(fed_);
  if (state_ == State::Quoted) open_quote_line_ = quote_line_;
  if (state_ == State::EqualsSeen) take_unquoted("=", 1);
  if (in_record_) end_field();
  in_record_ = false;
}

}  // namespace keldy::columns
