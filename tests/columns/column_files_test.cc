// The column files' line format: what each writer writes, the readers read back, every
// kind of line, whole and cut short.
#include "columns/column_files.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace keldy::columns {
namespace {

std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Bytes that a tagged line's own bytes may hold: line feeds, spaces, NUL, high bytes.
const std::string kAwkward = std::string("a\nb  \0\xff\"", 9);

TEST(ColumnLines, TaggedLinesReadBackAsWritten) {
  const struct {
    char tag;
    std::string text, head;
  } cases[] = {
      {kTagWhole, "", ""},
      {kTagWhole, " 12", ""},
      {kTagWhole, kAwkward, ""},
      {kTagWhole, std::string(kMaxLabel, 'w'), ""},
      {kTagLabel, "", ""},
      {kTagLabel, kAwkward + std::string(300, 'l'), ""},
      {kTagLabel, std::string(kHeldBytes, '\n'), ""},
      {kTagNumber, "1", digits(kMaxLabel + 1)},
      {kTagNumber, "-" + digits(310) + "." + digits(1100) + "1", "-" + digits(kMaxLabel)},
      {kTagNumber, std::string(kMaxNumberForm, '9'), std::string(kMaxLabel + 1, '\n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.tag) + " " + std::to_string(c.text.size()));
    LineRoom room{};
    const std::string_view line = c.tag == kTagWhole   ? whole_line(room, c.text)
                                  : c.tag == kTagLabel ? label_line(room, c.text)
                                                       : number_line(room, c.text, c.head);
    ASSERT_LE(line.size(), kLongestColumnLine);
    EXPECT_TRUE(begins_tagged(line.data(), line.size()));
    EXPECT_EQ(line.back(), '\n');
    const TaggedLine t = read_tagged(line.data(), line.size());
    EXPECT_EQ(t.size, static_cast<std::ptrdiff_t>(line.size()));
    EXPECT_EQ(t.tag, c.tag);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.head, c.head);
    // Followed by the next line, it is still read whole; cut short, it asks for more.
    const std::string two = std::string(line) + std::string(line);
    EXPECT_EQ(read_tagged(two.data(), two.size()).size, t.size);
    for (std::size_t k = 2; k < line.size(); ++k)
      ASSERT_EQ(read_tagged(line.data(), k).size, 0) << k;
  }
}

TEST(ColumnLines, WhatNoWriterWritesIsNoTaggedLine) {
  LineRoom room{};
  std::string wrong_end(whole_line(room, "abc"));
  wrong_end.back() = 'x';
  std::string too_long = " N";
  too_long += {'\xff', '\x07', '\xff', '\x00'};  // longer than any line of a column file
  too_long += std::string(3000, '1');
  const std::string kWrong[] = {" Xabcd\n", std::string(" P1234\n"), wrong_end, too_long};
  for (const std::string& bytes : kWrong) {
    SCOPED_TRACE(bytes.substr(0, 8));
    EXPECT_EQ(read_tagged(bytes.data(), bytes.size()).size, -1);
  }
}

TEST(ColumnLines, DefaultModeLinesReadBackAsWritten) {
  // Pieces of a cut run: a label of their bytes, whatever they read as.
  for (const std::string& bytes : {std::string("1"), std::string(kLongestWord, '7'),
                                   std::string("x.5"), std::string(4 * kLongestWord, '\x80')}) {
    SCOPED_TRACE(bytes.size());
    std::string room;
    const std::string_view line = piece_line(room, bytes);
    EXPECT_EQ(line.front(), ' ');
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(piece_of(line), bytes);
    EXPECT_GE(room.size(), line.size() - 1 + kLineReadAhead);
  }
  // The placeholder makes no cell, and can be read ahead as every line.
  EXPECT_EQ(placeholder_line(), " \n");
  EXPECT_EQ(piece_of(placeholder_line()), std::nullopt);
  EXPECT_FALSE(begins_tagged(placeholder_line().data(), placeholder_line().size()));
  EXPECT_GE(kPaddedPlaceholder.size(), kLineReadAhead);
  // A word, or a long number's short form: its bytes, then the line feed.
  for (const std::string& word :
       {std::string(""), std::string("-12.5"), digits(kLongestWord), "1" + std::string(400, '0')}) {
    std::string room;
    const std::string_view line = word_line(room, word);
    EXPECT_EQ(line, word + "\n");
    EXPECT_FALSE(begins_tagged(line.data(), line.size()));
    EXPECT_GE(room.size(), word.size() + kLineReadAhead);
  }
}

}  // namespace
}  // namespace keldy::columns
