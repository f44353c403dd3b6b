// Code pages to UTF-8: characters written out by hand. Every byte of each page is also
// checked against the system's own tables, in a file for each system.
#include "wq1dump/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace keldy::wq1dump {
namespace {

TEST(CodePage, KnowsThreePages) {
  for (const int n : {437, 850, 1252}) {
    ASSERT_NE(nullptr, find_code_page(n)) << n;
    EXPECT_EQ(n, find_code_page(n)->number);
  }
  for (const int n : {0, 1250, 852, 65001}) EXPECT_EQ(nullptr, find_code_page(n)) << n;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + ": " + c.bytes);
    EXPECT_EQ(c.utf8, to_utf8(c.bytes, *find_code_page(c.page)));
  }
}

}  // namespace
}  // namespace keldy::wq1dump
