#include "numbers/reading.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/forms.h"

namespace keldy::numbers {
namespace {

TEST(Reading, ShortWordsAreClassedAsTheClassifierClassesEveryByte) {
  EXPECT_TRUE(short_classes_match_the_classifier());
}

TEST(Reading, TypesAndReadsEachWord) {
  // Each piece is the word and its line feed, as a column file's line is read. The type
  // counts letters, digits and full stops; the readings take what they can.
  const struct {
    std::string word;
    CellType type;
    std::optional<double> value;  // what it reads as; none for an integer beyond 16 bits
  } cases[] = {
      {"12", CellType::Integer, 12},
      {"-5", CellType::Integer, -5},
      {"+7", CellType::Integer, 7},
      {"-0", CellType::Integer, 0},
      {"32767", CellType::Integer, 32767},
      {"-32768", CellType::Integer, -32768},
      {"32768", CellType::Integer, std::nullopt},
      {"-32769", CellType::Integer, std::nullopt},
      {"99999999999999999999", CellType::Integer, std::nullopt},  // no wrap on the way either
      {"12:30", CellType::Integer, 12},
      {"\t12", CellType::Integer, 12},
      {"3.50", CellType::Number, 3.5},
      {".5", CellType::Number, 0.5},
      {"5.", CellType::Number, 5.0},
      {"3.5%", CellType::Number, 3.5},
      {"-3.25", CellType::Number, -3.25},
      {"0.1", CellType::Number, 0.1},
      {"123456789012345678901234567890.5", CellType::Number, 123456789012345678901234567890.5},
      {"1.2.3", CellType::Label, 0},
      {".", CellType::Label, 0},
      {"-", CellType::Label, 0},
      {"", CellType::Label, 0},
      {"1e5", CellType::Label, 0},
      {"N/A", CellType::Label, 0},
      {"apple", CellType::Label, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string piece = c.word + "\n";
    EXPECT_EQ(c.type, parse(piece));
    if (c.type == CellType::Integer) {
      const auto got = integer_value(piece);
      ASSERT_EQ(c.value.has_value(), got.has_value());
      if (got) {
        EXPECT_EQ(*c.value, *got);
      }
    } else if (c.type == CellType::Number) {
      EXPECT_EQ(*c.value, number_value(piece));
    }
  }
}

TEST(Reading, MinusWithoutDigitsIsNegativeZero) {
  const double v = number_value("-$5.00\n");
  EXPECT_EQ(0.0, v);
  EXPECT_TRUE(std::signbit(v));
  EXPECT_FALSE(std::signbit(number_value("$5.00\n")));
}

TEST(Reading, TheLastCharacterOfAPieceIsNotTyped) {
  EXPECT_EQ(CellType::Label, parse("\n"));
  EXPECT_EQ(CellType::Integer, parse("12x"));  // a long line's 254th character
  EXPECT_EQ(CellType::Label, parse("a1\n"));
}

// A short word read from one load makes the cell that the value readings make of it
// (type_word without options): every word with a letter or without a digit is told a
// label at once, and every word of digits with at most one full stop and a sign before
// them is told its number or integer, to the bit. Words of a few characters of every
// kind that matter, and random ones; the bytes after the word are digits, which no
// reading may take.
TEST(Reading, AShortWordFromOneLoadIsTheCellTheReadingsMake) {
#if defined(__SSE2__)
  std::vector<std::string> words = {"0",
                                    "-0",
                                    "+0",
                                    "0.0",
                                    "-0.0",
                                    "-.5",
                                    "+.5",
                                    ".5",
                                    "5.",
                                    "-5.",
                                    "32767",
                                    "-32768",
                                    "32768",
                                    "-32769",
                                    "99999999",
                                    "-9999999",
                                    "12345678",
                                    "1234.567",
                                    "-1234.56",
                                    "0.000001",
                                    "123456789",
                                    "-12345678",
                                    "1.23456789012",
                                    "123456789012345",
                                    "-1234567890.123",
                                    "00000000000000",
                                    "9007199254740993",
                                    ".",
                                    "-",
                                    "+",
                                    "",
                                    "-.",
                                    "1.2.3",
                                    "--5",
                                    "+-5",
                                    "5-",
                                    "1,5",
                                    "12:30",
                                    "\t5",
                                    "a",
                                    "1e5",
                                    "N/A",
                                    "5a",
                                    "Z9",
                                    "\xC3\xA9",
                                    "-a",
                                    "fifteen-letters"};
  std::uint64_t state = 25;
  const auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  constexpr std::string_view kAlphabet = "0123456789012345.-+a,\t\xC3";
  for (int i = 0; i < 20000; ++i) {
    std::string word(next() % 16, ' ');
    for (char& c : word) c = kAlphabet[next() % kAlphabet.size()];
    words.push_back(word);
  }
  for (const std::string& word : words) {
    if (word.size() >= 16) continue;
    SCOPED_TRACE(word);
    std::string bytes = word + (word.size() % 2 ? ' ' : '\n');
    bytes.resize(32, '7');
    ShortWord s = short_word(bytes.data(), word.size());
    const TypedCell want = type_word(word, {});
    bool letter = false, digit = false;
    for (const char c : word) {
      letter = letter || kClass[static_cast<unsigned char>(c)] == kLetter;
      digit = digit || kClass[static_cast<unsigned char>(c)] == kDigit;
    }
    if (letter || !digit) {
      EXPECT_TRUE(s.known);
      EXPECT_EQ(s.kind, ShortCell::Label);
    }
    if (s.numeric && !s.known) read_long_short_number(bytes.data(), word.size(), s);
    if (!s.known) continue;  // left to the value readings
    switch (want.kind) {
      case TypedCell::Kind::Label:
        EXPECT_EQ(s.kind, ShortCell::Label);
        break;
      case TypedCell::Kind::Integer:
        ASSERT_EQ(s.kind, ShortCell::Integer);
        EXPECT_EQ(s.integer, want.integer);
        break;
      case TypedCell::Kind::Number:
        ASSERT_EQ(s.kind, ShortCell::Number);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(s.number),
                  std::bit_cast<std::uint64_t>(want.number));
        break;
    }
  }
#endif
}

}  // namespace
}  // namespace keldy::numbers
