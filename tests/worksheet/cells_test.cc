#include "worksheet/cells.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "worksheet/decode.h"

namespace keldy::worksheet {
namespace {

TEST(Cells, TypesAndReadsEachWord) {
  // Each piece is the word and its line feed, as a column file's line is read.
  const struct {
    std::string word;
    std::int16_t type;
    double value;  // the integer or number it reads as; unused for labels
  } cases[] = {
      {"12", kInteger, 12},
      {"-5", kInteger, -5},
      {"+7", kInteger, 7},
      {"--7", kInteger, 0},
      {"32768", kInteger, -32768},
      {"65535", kInteger, -1},
      {"65536", kInteger, 0},
      {"70000", kInteger, 70000 - 65536},
      {"123456789", kInteger, 123456789 % 65536 - 65536},  // 52501 past 32767
      {"-40000", kInteger, 65536 - 40000},
      {"12:30", kInteger, 12},
      {"1,000", kInteger, 1},
      {"\t12", kInteger, 12},
      {"25\xf8", kInteger, 25},
      {"\x8e"
       "1",
       kInteger, 0},
      {"3.50", kNumber, 3.5},
      {".5", kNumber, 0.5},
      {"5.", kNumber, 5.0},
      {"3.5%", kNumber, 3.5},
      {"1,234.50", kNumber, 1.0},
      {"$5.00", kNumber, 0.0},
      {"-3.25", kNumber, -3.25},
      {"0.1", kNumber, 0.1},
      {"123456789012345678901234567890.5", kNumber, 123456789012345678901234567890.5},
      {"1.2.3", kOtherLabel, 0},
      {".", kOtherLabel, 0},
      {"-", kOtherLabel, 0},
      {"", kOtherLabel, 0},
      {"1e5", kLetters, 0},
      {"N/A", kLetters, 0},
      {"apple", kLetters, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string piece = c.word + "\n";
    EXPECT_EQ(c.type, parse(piece));
    if (c.type == kInteger) {
      EXPECT_EQ(static_cast<std::int16_t>(c.value), integer_value(piece));
    } else if (c.type == kNumber) {
      EXPECT_EQ(c.value, number_value(piece));
    }
  }
}

TEST(Cells, MinusWithoutDigitsIsNegativeZero) {
  const double v = number_value("-$5.00\n");
  EXPECT_EQ(0.0, v);
  EXPECT_TRUE(std::signbit(v));
  EXPECT_FALSE(std::signbit(number_value("$5.00\n")));
}

TEST(Cells, TheLastCharacterOfAPieceIsNotTyped) {
  EXPECT_EQ(kOtherLabel, parse("\n"));
  EXPECT_EQ(kInteger, parse("12x"));  // a long line's 254th character
  EXPECT_EQ(kLetters, parse("a1\n"));
}

// The cells of hand-written column files, through the real pass and the reader.
class CellPass : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch().use(sys_);
    scratch().make_work_directory(1);
    sheet_ = *sys_.open("sheet.tmp", platform::Mode::Create);
  }
  void TearDown() override {
    scratch().remove_work_directory();
    scratch().use(platform::real());
  }
  void column(int n, const std::string& lines) {
    sys_.files[scratch().in_work_directory(std::to_string(n) + ".TMP")] = lines;
  }
  std::vector<Cell> cells() {
    // The pass writes the cells alone; frame them so that they decode.
    ::testing::internal::CaptureStdout();
    parseit(sheet_, sys_);
    EXPECT_EQ("Parsing data file...\n", ::testing::internal::GetCapturedStdout());
    const std::string cells = sys_.files.at("sheet.tmp");
    std::string frame("\0\0\2\0\x20\x51\6\0\x08\0\0\0\0\0\x00\x01\xff\x7f", 18);
    frame += cells + std::string("\1\0\0\0\0\0\0\0", 8);
    Sheet sheet;
    DecodeError err;
    EXPECT_TRUE(decode(std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()),
                       sheet, err))
        << err.what << " at " << err.offset;
    return sheet.cells;
  }
  testing::FakeSystem sys_;
  platform::File sheet_;
};

TEST_F(CellPass, MakesOneCellPerLineColumnByColumnAndSkipsPlaceholders) {
  NUMCOLS = 1;
  column(0, "a\n12\n \n3.5\n\n");
  column(1, " \nb\n");
  const auto got = cells();
  ASSERT_EQ(5u, got.size());
  const struct {
    CellKind kind;
    std::uint16_t col, row;
  } want[] = {
      {CellKind::Label, 0, 0}, {CellKind::Integer, 0, 1}, {CellKind::Number, 0, 3},
      {CellKind::Label, 0, 4}, {CellKind::Label, 1, 1},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].kind, got[i].kind);
    EXPECT_EQ(want[i].col, got[i].column);
    EXPECT_EQ(want[i].row, got[i].row);
  }
  EXPECT_EQ("a", got[0].text);
  EXPECT_EQ(12, got[1].integer);
  EXPECT_EQ(3.5, got[2].number);
  EXPECT_EQ("", got[3].text);
  EXPECT_EQ("b", got[4].text);
}

TEST_F(CellPass, ALongLineMakesOneCellOfItsFirst253Characters) {
  NUMCOLS = 0;
  const std::string l254 = std::string(200, 'a') + std::string(54, 'b');
  const std::string l255 = std::string(255, 'c');
  column(0, l254 + "\n" + l255 + "\nnext\n");
  const auto got = cells();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(l254.substr(0, 253), got[0].text);
  EXPECT_EQ(l255.substr(0, 253), got[1].text);
  EXPECT_EQ(1, got[1].row);
  EXPECT_EQ("next", got[2].text);
  EXPECT_EQ(2, got[2].row);
}

TEST_F(CellPass, ReadsNoRowAbove8191) {
  NUMCOLS = 0;
  std::string lines;
  for (int i = 0; i < 8200; ++i) lines += "x\n";
  column(0, lines);
  const auto got = cells();
  ASSERT_EQ(8192u, got.size());
  EXPECT_EQ(8191, got.back().row);
}

TEST_F(CellPass, AMissingColumnFileStopsTheRun) {
  NUMCOLS = 1;
  column(0, "a\n");
  EXPECT_EXIT(
      parseit(sheet_, sys_), ::testing::ExitedWithCode(1),
      "^Error opening input files: 1\\.TMP function parseit\\. \\(No such file or directory\\)\n"
      "Program Terminated\\.\n$");
}

}  // namespace
}  // namespace keldy::worksheet
