// Labels read back to UTF-8: characters written out by hand, UTF-8 told from other bytes,
// and the guess of a file's coding. Every byte of each page is also checked against the
// system's own tables, in a file for each system.
#include "worksheet/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldy::worksheet {
namespace {

// A coding by number: 65001 for UTF-8.
LabelCoding coding(int number) {
  return number == 65001 ? LabelCoding{} : LabelCoding{find_code_page(number)};
}

int number(LabelCoding c) { return c.page == nullptr ? 65001 : c.page->number; }

TEST(CodePage, TellsUtf8FromOtherBytes) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"Zo\xC3\xAB", true},
      {"\xE2\x82\xAC", true},       // euro sign
      {"\xF0\x9F\x98\x80", true},   // beyond the Basic Multilingual Plane
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"Caf\x82", false},           // a stray continuation byte
      {"\xC3", false},              // cut short
      {"\xC3(", false},             // no continuation
      {"\xC0\x80", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.valid, valid_utf8(c.text));
  }
}

// A label of kMaxLabel bytes, or of `size`: ASCII, then `tail`.
std::string ending(const std::string& tail, std::size_t size = kMaxLabel) {
  return std::string(size - tail.size(), 'a') + tail;
}

TEST(CodePage, GuessesFromTheFirstLabelBeyondAscii) {
  const struct {
    const char* name;
    std::vector<std::string> labels;
    std::vector<int> pages;  // the page each label is read in
  } cases[] = {
      {"UTF-8 first", {"a", "Zo\xC3\xAB", "Caf\x82"}, {437, 65001, 65001}},
      {"437 first", {"Caf\x82", "Zo\xC3\xAB"}, {437, 437}},
      {"a broken sequence is no UTF-8", {"\xC3\xAB\xC3"}, {437}},
      // A long word cut to the longest label, inside its last character.
      {"cut inside a character", {ending("\xC3\xA9\xC3"), "Zo\xC3\xAB"}, {65001, 65001}},
      {"cut inside a 4-byte one", {ending("\xF0\x9F\x98"), "x"}, {65001, 65001}},
      {"cut inside one after E0", {ending("\xE0\xA4"), "x"}, {65001, 65001}},
      {"cut with a stray byte before", {ending("\x82\xC3"), "x"}, {437, 437}},
      {"no character begins so", {ending("\xC3\xA9\xE0\x80"), "x"}, {437, 437}},
      {"broken off before the cut", {ending("\xC3\xA9\xC3", kMaxLabel - 1)}, {437}},
      {"ASCII only", {"a", "b"}, {437, 437}},
      // A piece of a long word cut inside a character begins with that character's
      // rest, up to three continuation bytes: judged from its own characters on.
      {"begins after a cut", {"\xA9\xC3\xA9t\xC3\xA9", "Caf\x82"}, {65001, 65001}},
      {"begins after a cut, three bytes", {"\x9F\x98\x80 caf\xC3\xA9"}, {65001}},
      {"four continuation bytes begin none", {"\x9F\x98\x80\x80\xC3\xA9"}, {437}},
      {"begins after a cut and is cut", {"\xA9" + ending("\xC3", kMaxLabel - 1)}, {65001}},
      {"begins after a cut, then no UTF-8",
       {"\xA9"
        "Caf\x82",
        "Zo\xC3\xAB"},
       {437, 437}},
      // Bytes that only end a character tell nothing: the label is read in 437, and the
      // choice is left to the labels after it.
      {"the rest of a character alone", {"\xA9", "Zo\xC3\xAB"}, {437, 65001}},
      {"437's U umlaut first",
       {"\x9A"
        "ber",
        "Stra\xE1"
        "e",
        "Zo\xC3\xAB"},
       {437, 437, 437}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodingGuess guess;
    std::vector<int> pages;
    for (const std::string& label : c.labels) pages.push_back(number(guess.coding_for(label)));
    EXPECT_EQ(c.pages, pages);
  }
}

TEST(CodePage, ConvertsToUtf8) {
  const struct {
    int page;
    std::string bytes, utf8;
  } cases[] = {
      {437, "plain ASCII ~", "plain ASCII ~"},
      {437, "\x01\x09\x1F\x7F", "\x01\x09\x1F\x7F"},  // controls stay controls, not DOS graphics
      {437, "\x80", "\xC3\x87"},                      // C cedilla
      {437, "\x82", "\xC3\xA9"},                      // e acute
      {437, "\x9B", "\xC2\xA2"},                      // cent sign
      {437, "\x9E", "\xE2\x82\xA7"},                  // peseta sign
      {437, "\xA9", "\xE2\x8C\x90"},                  // reversed not sign
      {437, "\xB0", "\xE2\x96\x91"},                  // light shade
      {437, "\xC4", "\xE2\x94\x80"},                  // box drawing horizontal
      {437, "\xE0", "\xCE\xB1"},                      // alpha
      {437, "\xE1", "\xC3\x9F"},                      // sharp s
      {437, "\xE6", "\xC2\xB5"},                      // micro sign
      {437, "\xF8", "\xC2\xB0"},                      // degree sign
      {437, "\xFC", "\xE2\x81\xBF"},                  // superscript n
      {437, "\xFF", "\xC2\xA0"},                      // no-break space
      {850, "\x01\x7F", "\x01\x7F"},
      {850, "\x82", "\xC3\xA9"},                           // e acute, as in 437
      {850, "\x9B", "\xC3\xB8"},                           // o stroke
      {850, "\x9D", "\xC3\x98"},                           // O stroke
      {850, "\x9E", "\xC3\x97"},                           // multiplication sign
      {850, "\xA9", "\xC2\xAE"},                           // registered sign
      {850, "\xB5", "\xC3\x81"},                           // A acute
      {850, "\xC6", "\xC3\xA3"},                           // a tilde
      {850, "\xCF", "\xC2\xA4"},                           // currency sign
      {850, "\xD5", "\xC4\xB1"},                           // dotless i
      {850, "\xE7", "\xC3\xBE"},                           // thorn
      {850, "\xF0", "\xC2\xAD"},                           // soft hyphen
      {850, "\xF2", "\xE2\x80\x97"},                       // double low line
      {1252, "\x80", "\xE2\x82\xAC"},                      // euro sign
      {1252, "\x85", "\xE2\x80\xA6"},                      // ellipsis
      {1252, "\x91\x92", "\xE2\x80\x98\xE2\x80\x99"},      // single quotation marks
      {1252, "\x99", "\xE2\x84\xA2"},                      // trade mark sign
      {1252, "\x9F", "\xC5\xB8"},                          // Y diaeresis
      {1252, "\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},  // Latin-1 from 0xA0
      // The undefined bytes keep their numbers, as C1 controls.
      {1252, "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {1252, "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {65001, "Zo\xC3\xAB \xE2\x82\xAC", "Zo\xC3\xAB \xE2\x82\xAC"},  // UTF-8 as it is
      {65001, "a\xFF\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},              // no character: U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + ": " + c.bytes);
    EXPECT_EQ(c.utf8, to_utf8(c.bytes, coding(c.page)));
  }
}

}  // namespace
}  // namespace keldy::worksheet
