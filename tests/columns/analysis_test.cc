#include "columns/analysis.h"

#include <gtest/gtest.h>

#include <string>

#include "run/state.h"
#include "support/fake_system.h"

namespace keldy::columns {
namespace {

Counts count(const std::string& text) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = text;
  auto f = sys.open("in.txt", platform::Mode::Read);
  platform::TextReader in(sys, *f);
  return analyse(in);
}

TEST(Analysis, CountsRowsBoundariesAndStretches) {
  const struct {
    const char* name;
    std::string text;
    std::int64_t rows, mcol, cell;
  } cases[] = {
      {"empty", "", 0, 0, 0},
      {"three words", "a b c\n", 1, 2, 2},
      {"a run of spaces is one boundary", "a   b\n", 1, 1, 2},
      {"a leading space is a boundary", " a b\n", 1, 2, 2},
      {"a trailing space is a boundary", "a b \n", 1, 2, 2},
      {"stretches run across line ends", "ab cd\nef gh\n", 2, 1, 6},
      {"blank line adds a row only", "a b\n\nc d\n", 3, 1, 5},
      {"a last line without line feed is as wide as it is", "a b\nc d e f", 1, 3, 4},
      {"one word per line", "x\ny\n", 2, 0, 0},
      {"carriage returns count for nothing", "a b\r\nc d\r\n", 2, 1, 4},
      {"Ctrl-Z ends the text",
       "a b\n\x1a"
       "c d e f\n",
       1, 1, 2},
      {"NUL bytes count for nothing", std::string("a\0\0 b\n", 6), 1, 1, 2},
      {"bytes 128 to 255 are characters", "\xff\xfe b\n", 1, 1, 3},
      {"tabs are characters", "a\tb c\n", 1, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts got = count(c.text);
    EXPECT_EQ(c.rows, got.row_cnt);
    EXPECT_EQ(c.mcol, got.mcol_cnt);
    EXPECT_EQ(c.cell, got.cell);
  }
}

TEST(Analysis, CountsPastSixteenBits) {
  std::string wide = "a";
  for (int i = 0; i < 40000; ++i) wide += " b";
  EXPECT_EQ(40000, count(std::string(40000, '\n')).row_cnt);
  EXPECT_EQ(40000, count(wide + "\n").mcol_cnt);
  EXPECT_EQ(70001, count("a " + std::string(70000, 'y') + " b\n").cell);
}

constexpr const char* kRowsWarning =
    "*** WARNING ***\nYou have more rows than will fit in a spreadsheet\nData will be lost\n";
constexpr const char* kColumnsWarning =
    "*** WARNING ***\nYou have more columns than will fit in a spreadsheet\nData will be lost\n";

TEST(Analysis, ClampsToTheWorksheetWithAWarningEach) {
  const struct {
    Counts counts;
    std::int16_t rows, cols;
    std::string warnings;
  } cases[] = {
      {{8191, 256, 3}, 8191, 256, ""},
      {{8192, 256, 3}, 8191, 256, kRowsWarning},
      {{8191, 257, 3}, 8191, 256, kColumnsWarning},
      {{100000, 70000, 3}, 8191, 256, std::string(kRowsWarning) + kColumnsWarning},
      {{0, 0, 0}, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts.row_cnt);
    ::testing::internal::CaptureStderr();
    set_dimensions(c.counts);
    EXPECT_EQ(c.warnings, ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.rows, NUMROWS);
    EXPECT_EQ(c.cols, NUMCOLS);
  }
}

TEST(Analysis, BufferSizeFromTheUnclampedCounts) {
  const struct {
    Counts counts;
    std::int64_t size;
  } cases[] = {
      {{2, 1, 4}, 10},                                 // a b / c d
      {{3, 2, 6}, 42},                                 // a short line among two of three words
      {{2, 0, 0}, 0},                                  // one word per line
      {{0, 5, 9}, 0},                                  // no line feed at all
      {{1, 1, 65534}, 65535},                          // the largest that stays in memory
      {{1, 1, 65535}, 65536},                          // one more: disk access
      {{1LL << 40, 1LL << 40, 1LL << 40}, 1LL << 40},  // saturates, never wraps
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, buff_needed(c.counts)) << c.counts.cell;
}

}  // namespace
}  // namespace keldy::columns
