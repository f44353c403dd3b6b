#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace keldy::utf8 {
namespace {

using Split = std::vector<std::string>;

// The characters of `pieces`, handed on one after the other.
Split characters_of(const std::vector<std::string_view>& pieces) {
  Split out;
  Characters characters;
  const auto on = [&](std::string_view c) { out.emplace_back(c); };
  for (const std::string_view piece : pieces) characters.add(piece, on);
  characters.finish(on);
  EXPECT_EQ(out.size(), characters.count());
  return out;
}

// Each character of 1 to 4 bytes, and each byte that begins none, is one, whether the
// bytes come whole or cut anywhere into two or three pieces, or a byte at a time.
TEST(Utf8, CharactersAreTheSameWhereverTheBytesAreCut) {
  const struct {
    std::string text;
    Split want;
  } cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"Zo\xC3\xAB", {"Z", "o", "\xC3\xAB"}},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80x", {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "x"}},
      // no character: one byte each, and the next character begins right after it
      {"\xA9\xC3", {"\xA9", "\xC3"}},
      {"\xC3"
       "a\xC3\xA9",
       {"\xC3", "a", "\xC3\xA9"}},
      {"\xF0\x9F\x98"
       "a",
       {"\xF0", "\x9F", "\x98", "a"}},
      {"\xE0\x80\x80", {"\xE0", "\x80", "\x80"}},              // overlong
      {"\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},              // a surrogate
      {"\xF4\x90\x80\x80", {"\xF4", "\x90", "\x80", "\x80"}},  // beyond U+10FFFF
      {"\xC0\xAF\xFF", {"\xC0", "\xAF", "\xFF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string_view t = c.text;
    EXPECT_EQ(c.want, characters_of({t}));
    for (std::size_t i = 0; i <= t.size(); ++i) {
      for (std::size_t j = i; j <= t.size(); ++j)
        EXPECT_EQ(c.want, characters_of({t.substr(0, i), t.substr(i, j - i), t.substr(j)}));
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < t.size(); ++i) bytes.push_back(t.substr(i, 1));
    EXPECT_EQ(c.want, characters_of(bytes));
  }
}

}  // namespace
}  // namespace keldy::utf8
