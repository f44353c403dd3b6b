// Labels in a code page: the values that name one, every upper byte of each page there
// and back, characters a page does not hold, bytes that are not UTF-8, and the cut to
// the bytes a label holds, counted in the bytes written.
#include "worksheet/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace keldy::worksheet {
namespace {

using namespace std::literals;

int number_of(LabelCoding c) { return c.page == nullptr ? 0 : c.page->number; }

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LabelCoding, NamedInAnyCase) {
  const struct {
    std::string_view value;
    int page;  // 0: UTF-8
  } names[] = {
      {"437", 437},     {"cp437", 437},         {"CP437", 437},
      {"850", 850},     {"Cp850", 850},         {"1252", 1252},
      {"cp1252", 1252}, {"windows-1252", 1252}, {"WINDOWS-1252", 1252},
      {"utf-8", 0},     {"UTF-8", 0},           {"utf8", 0},
      {"Utf8", 0},
  };
  for (const auto& n : names) {
    const auto coding = parse_coding(n.value);
    ASSERT_TRUE(coding) << n.value;
    EXPECT_EQ(number_of(*coding), n.page) << n.value;
  }
  for (const std::string_view bad : {""sv, "cp"sv, "1250"sv, "852"sv, "utf-16"sv, "utf 8"sv,
                                     "437 "sv, "windows1252"sv, "latin1"sv, "65001"sv, "ascii"sv})
    EXPECT_EQ(parse_coding(bad), std::nullopt) << bad;
  EXPECT_EQ(unknown_code_page("keldy", "x"),
            "keldy: unknown code page 'x' (437, 850, 1252 or utf-8)");
  EXPECT_EQ(unknown_code_page("wq1dump", "cp1250"),
            "wq1dump: unknown code page 'cp1250' (437, 850, 1252 or utf-8)");
}

// Every byte 0x80 to 0xFF, read as its character and written again, is itself.
TEST(LabelCoding, EveryUpperByteComesBack) {
  for (const int number : {437, 850, 1252}) {
    const CodePage* page = find_code_page(number);
    ASSERT_NE(page, nullptr);
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = to_utf8(byte, *page);
      const Label label = encode_label(utf8, {page});
      EXPECT_EQ(label.text(), byte) << number << " byte " << b;
      EXPECT_EQ(label.unmapped, 0u);
      all += byte;
    }
    std::string ascii;
    for (int b = 1; b < 0x80; ++b) ascii += static_cast<char>(b);
    // 255 characters of one to three bytes each: 253 of them are written.
    const Label label = encode_label(to_utf8(ascii + all, *page), {page});
    EXPECT_EQ(label.text(), ascii + all.substr(0, 253 - ascii.size()));
    EXPECT_TRUE(label.cut);
  }
}

TEST(LabelCoding, WritesTheBytesOfEachPage) {
  const struct {
    int page;
    std::string utf8, bytes;
    std::uint64_t unmapped;
  } cases[] = {
      {437, "Zo\xC3\xAB", "Zo\x89", 0},  // e diaeresis
      {850, "Zo\xC3\xAB", "Zo\x89", 0},
      {1252, "Zo\xC3\xAB", "Zo\xEB", 0},
      {1252,
       "\xE2\x82\xAC"
       "5",
       "\x80"
       "5",
       0},  // euro sign
      {437,
       "\xE2\x82\xAC"
       "5",
       "?5", 1},                     // not in 437
      {850, "\xC3\x98", "\x9D", 0},  // O stroke
      {437, "\xC3\x98", "?", 1},
      {437, "\xE2\x94\x9C\xE2\x94\x80", "\xC3\xC4", 0},  // box drawing
      {1252, "\xE2\x94\x9C", "?", 1},
      {1252, "\xC2\x81", "\x81", 0},  // an undefined byte's control
      {437, "\xC2\x81", "?", 1},
      {437, "\xF0\x9F\x98\x80 \xE4\xB8\xAD", "? ?", 2},  // four bytes, three bytes: one '?' each
      {437, "a?b", "a?b", 0},                            // a question mark of the text is none
  };
  for (const auto& c : cases) {
    const Label label = encode_label(c.utf8, {find_code_page(c.page)});
    EXPECT_EQ(label.text(), c.bytes) << c.page << " " << c.utf8;
    EXPECT_EQ(label.unmapped, c.unmapped) << c.page << " " << c.utf8;
    EXPECT_FALSE(label.cut);
  }
}

// A byte sequence that is not UTF-8 goes on as it is, in a code page and in UTF-8.
TEST(LabelCoding, PassesOnBytesThatAreNotUtf8) {
  for (const std::string_view bad : {
           "\x80"sv,              // a continuation byte alone
           "\xFF\xFE"sv,          // bytes no character begins with
           "\xC3"sv,              // broken off at the end
           "\xC3("sv,             // broken off by a byte that continues nothing
           "\xE2\x82"sv,          // three bytes broken off after two
           "\xC0\xAF"sv,          // overlong
           "\xE0\x80\xAF"sv,      // overlong in three
           "\xED\xA0\x80"sv,      // a surrogate
           "\xF4\x90\x80\x80"sv,  // beyond U+10FFFF
       }) {
    for (const int page : {0, 437, 850, 1252}) {
      const Label label = encode_label(bad, {find_code_page(page)});
      EXPECT_EQ(label.text(), bad) << page;
      EXPECT_EQ(label.unmapped, 0u) << page;
    }
  }
  // Next to a good character, each stays what it is.
  const Label label = encode_label("\xC3\xA9\xC3\xC3\xA9", {find_code_page(437)});
  EXPECT_EQ(label.text(), "\x82\xC3\x82");
}

TEST(LabelCoding, CutsTheBytesWritten) {
  const std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
  const struct {
    int page;
    std::string text, bytes;
    bool cut;
    std::uint64_t unmapped;
  } cases[] = {
      {437, repeat(e_acute, 253), std::string(253, '\x82'), false, 0},  // 506 bytes read
      {437, repeat(e_acute, 300), std::string(253, '\x82'), true, 0},
      {437, repeat(emoji, 253), std::string(253, '?'), false, 253},
      {437, repeat(emoji, 254), std::string(253, '?'), true, 253},  // what is cut is not told
      {437, std::string(300, '\xFF'), std::string(253, '\xFF'), true, 0},
      {0, std::string(253, 'a'), std::string(253, 'a'), false, 0},
      {0, std::string(254, 'a'), std::string(253, 'a'), true, 0},
      // In UTF-8 never inside a character.
      {0, repeat(e_acute, 127), repeat(e_acute, 126), true, 0},
      {0, "a" + repeat(e_acute, 126), "a" + repeat(e_acute, 126), false, 0},
      {0, "aa" + repeat(e_acute, 126), "aa" + repeat(e_acute, 125), true, 0},
      {0, "a" + repeat(emoji, 64), "a" + repeat(emoji, 63), true, 0},
      {0, std::string(252, 'a') + "\xFF\xFF", std::string(252, 'a') + "\xFF", true, 0},
      {1252, std::string(252, 'a') + "\xE2\x82\xAC", std::string(252, 'a') + "\x80", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.text.substr(0, 12));
    const Label label = encode_label(c.text, {find_code_page(c.page)});
    EXPECT_EQ(label.text(), c.bytes);
    EXPECT_EQ(label.cut, c.cut);
    EXPECT_EQ(label.unmapped, c.unmapped);
  }
}

TEST(LabelCoding, WarnsOnceAtTheEnd) {
  LabelLosses losses;
  EXPECT_EQ(losses.warnings({find_code_page(437)}), "");
  losses.add(encode_label(std::string(300, 'a'), {find_code_page(437)}));
  losses.add(encode_label("\xE2\x82\xAC\xE2\x82\xAC", {find_code_page(437)}));
  losses.add(encode_label(std::string(254, 'b') + "\xE2\x82\xAC", {find_code_page(437)}));
  EXPECT_EQ(losses.warnings({find_code_page(437)}),
            "Warning: 2 labels were cut to 253 bytes\n"
            "Warning: 2 characters are not in code page 437 and were written as '?'\n");
  // One of each is said in the singular.
  LabelLosses one;
  one.add(encode_label(std::string(254, 'a'), {find_code_page(850)}));
  one.add(encode_label("\xE2\x82\xAC", {find_code_page(850)}));
  EXPECT_EQ(one.warnings({find_code_page(850)}),
            "Warning: 1 label was cut to 253 bytes\n"
            "Warning: 1 character is not in code page 850 and was written as '?'\n");
  LabelLosses cut_only;
  cut_only.add(encode_label(std::string(254, 'a'), {}));
  EXPECT_EQ(cut_only.warnings({}), "Warning: 1 label was cut to 253 bytes\n");
}

}  // namespace
}  // namespace keldy::worksheet
