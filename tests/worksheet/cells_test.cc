/*
 * Puts hand-written column files into a FakeSystem, runs write_cells over them and checks the
 * cells that decode reads back, so a test fails when the writer and the reader disagree. The
 * fixture prepares the work directory and the open sheet; a test then sets run_.end_col, fills
 * files with column() and calls cells(), which runs the pass and returns the decoded cells. They
 * come column by column and by row within a column, so tests compare them by position. Runs that
 * are expected to stop call write_cells directly and catch Stopped.
 */
#include "worksheet/cells.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "support/texts.h"
#include "worksheet/decode.h"

namespace keldy::worksheet {
namespace {

// The cells of hand-written column files, through the real pass and the reader.
class CellPass : public ::testing::Test {
 protected:
  // The work directory is made first because column() takes its file names from it.
  void SetUp() override {
    scratch_.make_work_directory();
    scratch_.expect_columns(1);
    sheet_ = *sys_.open("sheet.tmp", platform::Mode::Create);
  }
  // Googletest runs this after a failed ASSERT too, so the directory goes even when a test ends
  // early.
  void TearDown() override { scratch_.remove_work_directory(); }
  // Replaces the whole file, so a test may call it again for the same column. No line feed is
  // added: the caller ends each row itself.
  void column(int n, const std::string& lines) {
    sys_.files[scratch_.in_work_directory(std::to_string(n) + ".TMP")] = lines;
  }
  // Returns all that sheet.tmp holds, not just what this call wrote, so a test that calls it
  // repeatedly empties the file in between.
  std::vector<Cell> cells() {
    // The pass writes the cells alone; frame them so that they decode.
    const std::string before = sys_.streams.transcript();
    write_cells(sheet_, run_, scratch_, sys_, rules_);
    // The pass may add just this one line to the streams; any warning or report of its own would
    // fail here.
    EXPECT_EQ(before + "out: " + testing::texts::kParsing, sys_.streams.transcript());
    const std::string cells = sys_.files.at("sheet.tmp");
    // The length 18 is given because the literal holds zero bytes, and a string made from the bare
    // pointer would end at the first. The 8 below is there for the same reason.
    std::string frame("\0\0\2\0\x20\x51\6\0\x08\0\0\0\0\0\x00\x01\xff\x7f", 18);
    frame += cells + std::string("\1\0\0\0\0\0\0\0", 8);
    Sheet sheet;
    DecodeError err;
    // An EXPECT, since a fatal assertion cannot stand in a function that returns a value. After a
    // failed decode the cells are still returned, so callers check their number before they index
    // them.
    EXPECT_TRUE(decode(std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()),
                       sheet, err))
        << err.what << " at " << err.offset;
    return sheet.cells;
  }
  // Declared before scratch_, which is built with it: members are made in this order and destroyed
  // in reverse.
  testing::FakeSystem sys_;
  Scratch scratch_{sys_};
  RunState run_;
  CellRules rules_;
  platform::File sheet_;
};

TEST_F(CellPass, MakesOneCellPerLineColumnByColumnAndSkipsPlaceholders) {
  // The last column's index, not a count: 1 makes the pass read 0.TMP and 1.TMP.
  run_.end_col = 1;
  // A line of one space makes no cell but still takes up a row, so 3.5 lands in row 3. The empty
  // line after it is a label with no text in row 4. The seven lines of both columns thus give five
  // cells.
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

// What each word becomes in the worksheet: a number or an integer only when the whole
// word reads as one, and an integer beyond 16 bits as a number of the same value.
TEST_F(CellPass, EachWordBecomesTheCellItSays) {
  // Lengths around the limits: 253 characters is the longest label, 255 the longest word. Even 255
  // digits stay below a double's largest value, about 1.8e308, so stod can give the expected
  // value. The 253 digits followed by "ab" are still expected as a number, that of the digits,
  // while a short word such as "12:30" is a label.
  const std::string d253(253, '7'), d254(254, '7'), d255(255, '7');
  const std::string one_e254 = "1" + std::string(254, '0');
  const struct {
    std::string word;
    CellKind kind;
    double value;  // an integer's or a number's; a label's text is the word
  } cases[] = {
      {"12", CellKind::Integer, 12},
      {"+7", CellKind::Integer, 7},
      {"\t12", CellKind::Integer, 12},
      {"-32768", CellKind::Integer, -32768},
      {"32767", CellKind::Integer, 32767},
      {"-0", CellKind::Integer, 0},
      {"40000", CellKind::Number, 40000},
      {"32768", CellKind::Number, 32768},
      {"-32769", CellKind::Number, -32769},
      {"1234567", CellKind::Number, 1234567},
      {"-1234567", CellKind::Number, -1234567},
      {"+1234567", CellKind::Number, 1234567},
      {"123456789012", CellKind::Number, 123456789012},
      {"99999999999999999999", CellKind::Number, 1e20},
      {d253, CellKind::Number, std::stod(d253)},
      {d254, CellKind::Number, std::stod(d254)},  // the 254th character is read too
      // A word that reads whole as a number is read whole, up to the 255 characters a
      // word holds.
      {d255, CellKind::Number, std::stod(d255)},
      {one_e254, CellKind::Number, 1e254},
      {"-" + d254, CellKind::Number, -std::stod(d254)},
      {"\t" + d253 + ".5", CellKind::Number, std::stod(d253 + ".5")},
      {std::string(250, '0') + "1234", CellKind::Integer, 1234},
      {std::string(251, '0') + "1234", CellKind::Integer, 1234},
      {d253 + "ab", CellKind::Number, std::stod(d253)},
      {"5.", CellKind::Number, 5},
      {".5", CellKind::Number, 0.5},
      {"-.5", CellKind::Number, -0.5},
      {"3.50", CellKind::Number, 3.5},
      {"+2.25", CellKind::Number, 2.25},
      {"-1234.5", CellKind::Number, -1234.5},
      {"0.000000000001", CellKind::Number, 1e-12},
      {"1,000", CellKind::Label, 0},
      {"12:30", CellKind::Label, 0},
      {"3.5%", CellKind::Label, 0},
      {"$5.00", CellKind::Label, 0},
      {"-$5.00", CellKind::Label, 0},
      {"--7", CellKind::Label, 0},
      {"+-5", CellKind::Label, 0},
      {"5-", CellKind::Label, 0},
      {"2024-12-24", CellKind::Label, 0},
      {"1/2", CellKind::Label, 0},
      {"12\t", CellKind::Label, 0},
      {"25\xf8", CellKind::Label, 0},
      {"\x8e"
       "1",
       CellKind::Label, 0},
      {"1,234,567.50", CellKind::Label, 0},
      {"1.2.3", CellKind::Label, 0},
      {"1e5", CellKind::Label, 0},
      {"N/A", CellKind::Label, 0},
      {".", CellKind::Label, 0},
      {"-", CellKind::Label, 0},
      {"", CellKind::Label, 0},
  };
  run_.end_col = 0;
  std::string lines;
  // One line for each case, and none of them a lone space, so a case's index is also its row and
  // its place in the result.
  for (const auto& c : cases) lines += c.word + "\n";
  // Short reads take every line the general way; whole blocks take the short words the
  // fast ways.
  for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16}) {
    SCOPED_TRACE(read_size);
    // With reads of 7 bytes even "1234567" and its line feed come in two pieces, so words have to
    // be joined across reads.
    sys_.read_size = read_size;
    // Without this the first round's cells could still be in the file and be decoded with the
    // second's.
    sys_.files["sheet.tmp"] = "";
    column(0, lines);
    const auto got = cells();
    ASSERT_EQ(std::size(cases), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.word);
      EXPECT_EQ(i, got[i].row);
      // Fatal, because the switch below reads the field that belongs to this kind.
      ASSERT_EQ(c.kind, got[i].kind);
      switch (c.kind) {
        case CellKind::Integer:
          EXPECT_EQ(c.value, got[i].integer);
          break;
        case CellKind::Number:
          // Compares the bits, so the double must be exactly the one expected; == would also take
          // -0.0 for 0.0.
          EXPECT_EQ(std::bit_cast<std::uint64_t>(c.value),
                    std::bit_cast<std::uint64_t>(got[i].number));
          break;
        case CellKind::Label:
          EXPECT_EQ(c.word.substr(0, 253), got[i].text);
          break;
        case CellKind::Blank:  // kinds keldy never writes: the strict check refuses them
        case CellKind::Formula:
          break;
      }
    }
  }
}

TEST_F(CellPass, ALongLineMakesOneCellOfItsFirst253Characters) {
  run_.end_col = 0;
  // The change of letter shows where the text ends: of the 54 b's, 53 are left. The line of 255
  // loses two characters.
  const std::string l254 = std::string(200, 'a') + std::string(54, 'b');
  const std::string l255 = std::string(255, 'c');
  column(0, l254 + "\n" + l255 + "\nnext\n");
  const auto got = cells();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(l254.substr(0, 253), got[0].text);
  EXPECT_EQ(l255.substr(0, 253), got[1].text);
  EXPECT_EQ(1, got[1].row);
  // In row 2, so the characters cut from the lines above did not start a line of their own.
  EXPECT_EQ("next", got[2].text);
  EXPECT_EQ(2, got[2].row);
}

TEST_F(CellPass, ReadsNoRowAbove8191) {
  run_.end_col = 0;
  std::string lines;
  // Eight lines more than the rows 0 to 8191 can take. The pass leaves them out without stopping,
  // and cells() checks that it prints no warning about them.
  for (int i = 0; i < 8200; ++i) lines += "x\n";
  column(0, lines);
  const auto got = cells();
  ASSERT_EQ(8192u, got.size());
  EXPECT_EQ(8191, got.back().row);
}

TEST_F(CellPass, AMissingColumnFileStopsTheRun) {
  // Column 1 is asked for but its file is never made, so the pass gets through 0.TMP and stops at
  // the next.
  run_.end_col = 1;
  column(0, "a\n");
  try {
    write_cells(sheet_, run_, scratch_, sys_);
    ADD_FAILURE() << "no stop";
  } catch (const Stopped& s) {
    // The whole text is compared: the file is named without the work directory's path, and the
    // closing line belongs to the same message.
    EXPECT_EQ("Error opening input files: 1.TMP function parseit. (No such file or directory)\n" +
                  testing::texts::kTerminated,
              s.text);
  }
}

// The field modes' tagged lines: taken by their lengths wherever the reads cut them, the
// line feeds and spaces in them part of the cell; a tagged line that is cut short or
// has no known tag is no column file's and stops the run.
TEST_F(CellPass, TaggedLinesAreReadByTheirLengths) {
  run_.end_col = 0;
  // Builds a space, the tag, the length or lengths, the bytes and a line feed. An F line has one
  // length byte, so its text may be at most 255 bytes long; the other tags have two, the low one
  // first, so 400 becomes 0x90 0x01. An N line gives both lengths before either text.
  const auto tagged = [](char tag, std::string_view a, std::string_view b = {}) {
    std::string line = std::string(" ") + tag;
    const auto len = [&](std::size_t n) {
      line += static_cast<char>(n & 0xFF);
      if (tag != 'F') line += static_cast<char>(n >> 8);
    };
    len(a.size());
    if (tag == 'N') len(b.size());
    return line + std::string(a) + std::string(b) + "\n";
  };
  // The second text of the N lines. The first text decides the number: "-0.5" reads as one and
  // this is ignored, while 400 nines are too large for a double and the cell becomes a label of
  // this text, cut to 253 characters.
  const std::string head(254, '9');
  // Eight lines in rows 0 to 7, tagged and plain ones mixed. The line feeds inside the first text
  // start no row, and the placeholder in row 3 leaves seven cells.
  const std::string file = tagged('F', "a\nb \n") + tagged('F', " 12") + "plain\n" + " \n" +
                           tagged('L', std::string(1024, 'y')) + tagged('N', "-0.5", head) +
                           tagged('N', std::string(400, '9'), head) + tagged('F', "");
  column(0, file);
  rules_.tagged = true;
  // Reads of one byte part the tag from its length and the two length bytes from each other.
  for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
    SCOPED_TRACE(read_size);
    sys_.read_size = read_size;
    // Each round starts on a new, empty sheet; the column file stays as it was written above.
    sys_.files.erase("sheet.tmp");
    sheet_ = *sys_.open("sheet.tmp", platform::Mode::Create);
    const auto got = cells();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].text, "a\nb \n");
    EXPECT_EQ(got[1].kind, CellKind::Integer);
    EXPECT_EQ(got[1].integer, 12);
    EXPECT_EQ(got[2].text, "plain");
    EXPECT_EQ(got[3].row, 4);  // the placeholder's row made no cell
    EXPECT_EQ(got[3].text, std::string(253, 'y'));
    EXPECT_EQ(got[4].kind, CellKind::Number);
    EXPECT_EQ(got[4].number, -0.5);
    EXPECT_EQ(got[5].kind, CellKind::Label);  // beyond a double's range
    EXPECT_EQ(got[5].text, head.substr(0, 253));
    EXPECT_EQ(got[6].kind, CellKind::Label);
    EXPECT_EQ(got[6].text, "");
  }
  // The first line promises three bytes and ends after two. The second has an unknown tag. The
  // third has its three bytes, "ab?", but no line feed after them.
  for (const std::string& bad : {tagged('F', "abc").substr(0, 5), std::string(" Xabc\n"),
                                 tagged('L', "abc").substr(0, 6) + "?"}) {
    SCOPED_TRACE(bad);
    // A good line comes first, so the fault is met in the middle of a column and not at its start.
    column(0, "a\n" + bad);
    try {
      write_cells(sheet_, run_, scratch_, sys_, rules_);
      ADD_FAILURE() << "no stop";
    } catch (const Stopped& s) {
      EXPECT_NE(s.text.find("0.TMP"), std::string::npos) << s.text;
      EXPECT_NE(s.text.find("Input/output error"), std::string::npos) << s.text;
    }
  }
}

}  // namespace
}  // namespace keldy::worksheet
