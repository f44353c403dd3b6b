#include "columns/row_words.h"

#include <algorithm>
#include <cstring>

#include "common/utf8.h"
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

Word RowWords::long_run(std::string_view text, NumberForm& form, std::size_t from, bool piece,
                        CutUnit cut) {
  const char* const s = text.data();
  const std::size_t n = text.size(), cut_at = from + kLongestWord;
  if (!piece) {  // a run of its own, not the rest of one cut before: a number?
    std::size_t end = cut_at;
    while (end < n && s[end] != ' ' && s[end] != '\n') ++end;
    form.reset();
    form.add(s + from, end - from);
    if (const std::string_view number = form.finite_form(end - from); !number.empty()) {
      done_ = end >= n || s[end] == '\n';
      at_ = static_cast<std::uint32_t>(end + 1);
      return {Word::Kind::Number, number};
    }
    if (cut == CutUnit::Characters) {
      run_end_ = static_cast<std::uint32_t>(end);
      at_ = static_cast<std::uint32_t>(from);
      cut_before_ = false;
      return character_piece(text);
    }
  }
  // Cut after kLongestWord characters; the next is dropped, and the rest follows.
  after_cut_ = true;
  at_ = static_cast<std::uint32_t>(cut_at + 1);
  return {Word::Kind::Piece, std::string_view(s + from, kLongestWord)};
}

namespace {

// The bytes of the character at `at` of a run that ends at `end`, as utf8::Characters
// takes them: a UTF-8 character, or a byte that begins none.
std::size_t character_at(const char* s, std::size_t at, std::size_t end) {
  return std::max<std::size_t>(
      utf8::character_length(std::string_view(s + at, std::min<std::size_t>(4, end - at))), 1);
}

}  // namespace

Word RowWords::character_piece(std::string_view text) {
  const char* const s = text.data();
  const std::size_t from = at_, end = run_end_;
  std::size_t at = from;
  for (std::size_t characters = 0; at < end && characters < kLongestWord; ++characters)
    at += character_at(s, at, end);
  const std::string_view bytes(s + from, at - from);
  if (at < end) {
    // A 256th character: dropped, after the piece of the 255 before it.
    const std::size_t after = at + character_at(s, at, end);
    cut_before_ = true;
    if (after < end) {
      at_ = static_cast<std::uint32_t>(after);
    } else {
      // The run ends with it: what ended the run is read as the next word begins, as
      // after a cut in bytes.
      run_end_ = 0;
      after_cut_ = true;
      at_ = static_cast<std::uint32_t>(end);
    }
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
