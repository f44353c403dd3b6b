#include "columns/row_words.h"

#include <algorithm>
#include <cstring>

#include "run/state.h"

namespace keldy::columns {

std::vector<RowWords> RowWords::rows_of(std::string_view text, std::size_t max_rows) {
  std::vector<RowWords> rows;
  rows.reserve(std::min<std::size_t>(max_rows, 1024));
  std::size_t at = 0;
  rows.push_back(RowWords(0));
  while (rows.size() < max_rows) {
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    if (feed == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
    rows.push_back(RowWords(at));
  }
  return rows;
}

Word RowWords::long_run(std::string_view text, NumberForm& form, std::size_t from, CutUnit cut,
                        bool more) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t end = from + kLongestWord;
  while (end < n && !ends_word(s[end])) ++end;
  if (more && end >= n) return wait_at(from);
  LongRun rule(form, cut);
  rule.add(std::string_view(s + from, end - from));
  if (const std::string_view number = rule.number(); !number.empty()) {
    done_ = end >= n || s[end] == '\n';
    at_ = static_cast<std::uint32_t>(end + 1);
    return {Word::Kind::Number, number};
  }
  run_end_ = static_cast<std::uint32_t>(end);
  at_ = static_cast<std::uint32_t>(from);
  cut_before_ = false;
  return piece(text, cut);
}

namespace {

// The bytes of the character at `at` of a run that ends at `end`, as the cut counts
// them: a byte, or with CutUnit::Characters what utf8::Characters takes as one, a
// UTF-8 character or a byte that begins none.
std::size_t character_at(const char* s, std::size_t at, std::size_t end, CutUnit cut) {
  if (cut == CutUnit::Bytes) return 1;
  return std::max<std::size_t>(
      utf8::character_length(std::string_view(s + at, std::min<std::size_t>(4, end - at))), 1);
}

}  // namespace

Word RowWords::piece(std::string_view text, CutUnit cut) {
  const char* const s = text.data();
  const std::size_t from = at_, end = run_end_;
  std::size_t at = from;
  if (cut == CutUnit::Bytes) {
    at = std::min(end, from + kLongestWord);
  } else {
    for (std::size_t characters = 0; at < end && characters < kLongestWord; ++characters)
      at += character_at(s, at, end, cut);
  }
  const std::string_view bytes(s + from, at - from);
  if (at < end) {
    // A 256th character: dropped, after the piece of the 255 before it. Where the run
    // ends with it, what ended the run begins the next word.
    at_ = static_cast<std::uint32_t>(at + character_at(s, at, end, cut));
    if (at_ >= end) run_end_ = 0;
    cut_before_ = true;
    return {Word::Kind::Piece, bytes};
  }
  // The last piece, or the whole run where it has no more than 255 characters; what
  // ended the run is read.
  run_end_ = 0;
  done_ = end >= text.size() || s[end] == '\n';
  at_ = static_cast<std::uint32_t>(end + 1);
  return {cut_before_ ? Word::Kind::Piece : Word::Kind::Plain, bytes};
}

}  // namespace keldy::columns
