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

Word RowWords::long_run(std::string_view text, NumberForm& form, std::size_t from, bool piece) {
  const char* const s = text.data();
  const std::size_t n = text.size(), cut = from + kLongestWord;
  if (!piece) {  // a run of its own, not the rest of one cut before: a number?
    std::size_t end = cut;
    while (end < n && s[end] != ' ' && s[end] != '\n') ++end;
    form.reset();
    form.add(s + from, end - from);
    if (const std::string_view number = form.finite_form(end - from); !number.empty()) {
      done_ = end >= n || s[end] == '\n';
      at_ = static_cast<std::uint32_t>(end + 1);
      return {Word::Kind::Number, number};
    }
  }
  // Cut after kLongestWord characters; the next is dropped, and the rest follows.
  after_cut_ = true;
  at_ = static_cast<std::uint32_t>(cut + 1);
  return {Word::Kind::Piece, std::string_view(s + from, kLongestWord)};
}

}  // namespace keldy::columns
