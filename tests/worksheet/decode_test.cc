// The strict reader: every file here is written out byte by byte from the record layouts.
#include "worksheet/decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace keldy::worksheet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Parts are joined in the order given with nothing between them, so a record's offset is the sum
// of the sizes before it. BOF takes 6 bytes, DIMENSIONS 12, kSeven 11 and END 8: in cat({kBof,
// kDims, kSeven, kEnd}) the cell starts at 18, END at 29, and the file ends at 37. The offsets
// expected below rest on these sizes, so a constant that changes its length moves them.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A record opens with a 16-bit opcode and a 16-bit body length, low byte first: here opcode 0 and
// a body of 2 bytes. The body is the version, so 0x20, 0x51 reads as 0x5120.
const Bytes kBof = {0x00, 0x00, 0x02, 0x00, 0x20, 0x51};
// Columns 0-2, rows 0-1.
const Bytes kDims = {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
// The body length of END is 0, and the four zero bytes after its header are a trailer not counted
// in it. They must be there, must be zero and must end the file: cases below cut them short, alter
// one and put bytes after them.
const Bytes kEnd = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// INTEGER 7 at column 0, row 0.
const Bytes kSeven = {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00};
// CALCMODE automatic and CALCORDER natural, which follow fewer than two cells.
const Bytes kCalcMode = {0x02, 0x00, 0x01, 0x00, 0xFF};
// The two go as a pair in this order, and the reader refuses either without the other. Each is a
// 4-byte header and a 1-byte body, so after the 18 bytes of BOF and DIMENSIONS the pair runs from
// 18 to 28.
const Bytes kCalcOrder = {0x03, 0x00, 0x01, 0x00, 0x00};

// The cells stand in no order of place (rows 2, 8191, 1, 3, 0). The reader must accept that and
// keep the order of the file, since the checks below find each cell by its index. With five cells
// the file goes straight on to END: CALCMODE is refused after two cells or more.
TEST(Decode, ReadsEveryFieldOfAWholeWorksheet) {
  const Bytes file = cat({
      kBof,
      // DIMENSIONS: columns 0-255, rows 0-8191, the largest range keldy writes.
      {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x1F},
      // INTEGER -5 at column 1, row 2.
      {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x01, 0x00, 0x02, 0x00, 0xFB, 0xFF},
      // NUMBER 0.1 (0x3FB999999999999A) at column 255, row 8191: every byte of the double differs.
      {0x0E, 0x00, 0x0D, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x1F, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99,
       0xB9, 0x3F},
      // NUMBER -0.0 at column 0, row 1: the sign bit alone.
      {0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x80},
      // LABEL "a", tab, 0xFF at column 0, row 3: prefix, length, text, kept as they are.
      {0x0F, 0x00, 0x0A, 0x00, 0xFF, 0x00, 0x00, 0x03, 0x00, 0x27, 0x03, 0x61, 0x09, 0xFF},
      // The empty LABEL at column 0, row 0, with another prefix and format byte.
      {0x0F, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x00},
      kEnd,
  });
  Sheet sheet;
  DecodeError err;
  ASSERT_TRUE(decode(file, sheet, err)) << err.what << " at byte " << err.offset;
  EXPECT_EQ(0, sheet.beg_col);
  EXPECT_EQ(0, sheet.beg_row);
  EXPECT_EQ(255, sheet.end_col);
  // The ends of the range belong to it: the NUMBER at column 255, row 8191 stands on both and is
  // still inside.
  EXPECT_EQ(8191, sheet.end_row);
  // Ends the test on a wrong count, because the lines below index as far as cells[4].
  ASSERT_EQ(5u, sheet.cells.size());

  const Cell& i = sheet.cells[0];
  EXPECT_EQ(CellKind::Integer, i.kind);
  EXPECT_EQ(0xFF, i.format);
  EXPECT_EQ(1, i.column);
  EXPECT_EQ(2, i.row);
  // The bytes 0xFB, 0xFF make 0xFFFB, which is 65531 unsigned and 65531 - 65536 = -5 as a signed
  // 16-bit value. A cell's row is read the other way: 0xFF, 0xFF is row 65535 in a case further
  // down, not -1.
  EXPECT_EQ(-5, i.integer);

  const Cell& n = sheet.cells[1];
  EXPECT_EQ(CellKind::Number, n.kind);
  EXPECT_EQ(255, n.column);
  EXPECT_EQ(8191, n.row);
  // The double is stored low byte first: 0x9A comes first and must end up lowest, 0x3F comes last
  // and must end up highest. Comparing the bits shows a failure as the bytes that went astray.
  EXPECT_EQ(0x3FB999999999999Au, std::bit_cast<std::uint64_t>(n.number));

  EXPECT_EQ(CellKind::Number, sheet.cells[2].kind);
  // As doubles, -0.0 and 0.0 compare equal, so a check of the value would pass with the sign lost.
  // The bits tell them apart.
  EXPECT_EQ(0x8000000000000000u, std::bit_cast<std::uint64_t>(sheet.cells[2].number));

  const Cell& l = sheet.cells[3];
  EXPECT_EQ(CellKind::Label, l.kind);
  EXPECT_EQ(0, l.column);
  EXPECT_EQ(3, l.row);
  EXPECT_EQ('\'', l.prefix);
  // A byte 0xFF occurs in no UTF-8 character, so this also shows that the text comes out as raw
  // bytes, not converted and not checked for a coding.
  EXPECT_EQ(std::string("a\t\xFF"), l.text);

  const Cell& e = sheet.cells[4];
  EXPECT_EQ(CellKind::Label, e.kind);
  // The other four cells carry 0xFF, so a 0 here shows that the format is taken from the record
  // and not assumed.
  EXPECT_EQ(0, e.format);
  EXPECT_EQ('^', e.prefix);
  // This is the shortest LABEL there can be, with a body of 7 bytes: format 1, column 2, row 2,
  // prefix 1, length 1, and no text.
  EXPECT_EQ("", e.text);
}

// What keldy makes of an empty text, one empty label, with the two records that follow
// fewer than two cells, and without them, as earlier versions wrote it; and a sheet of
// no cell.
TEST(Decode, SheetsOfFewerThanTwoCells) {
  // Both ends are included, so 0 to 0 is one column by one row. An inverted range is refused, so
  // the sheet of no cell is given this same range.
  const Bytes dims = {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes empty_label = {0x0F, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00};
  const struct {
    const char* name;
    Bytes file;
    std::size_t cells;
  } cases[] = {
      {"one cell, then CALCMODE and CALCORDER",
       cat({kBof, dims, empty_label, kCalcMode, kCalcOrder, kEnd}), 1},
      {"one cell alone", cat({kBof, dims, empty_label, kEnd}), 1},
      {"no cell, CALCMODE and CALCORDER", cat({kBof, dims, kCalcMode, kCalcOrder, kEnd}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are new for each case, so nothing left by one file can satisfy the checks of the next.
    Sheet sheet;
    DecodeError err;
    // A failure here leaves the whole test, not just this round of the loop, so the cases after it
    // are not run.
    ASSERT_TRUE(decode(c.file, sheet, err)) << err.what << " at byte " << err.offset;
    EXPECT_EQ(0, sheet.end_col);
    EXPECT_EQ(0, sheet.end_row);
    ASSERT_EQ(c.cells, sheet.cells.size());
    // The last case has no cells[0] to look at.
    if (c.cells == 1) {
      EXPECT_EQ("", sheet.cells[0].text);
    }
  }
}

// COLW1 of a column and a width, as `--widths` writes them after the cells.
Bytes width(std::uint8_t column, std::uint8_t characters) {
  // The body is a 16-bit column, low byte first, and one byte of width. The record is 7 bytes
  // long, with the column at its byte 4 and the width at its byte 6: after BOF, DIMENSIONS and one
  // cell it starts at 29, so faults in it are expected at 33 or 35, and a second one starts at 36.
  return {0x08, 0x00, 0x03, 0x00, column, 0x00, characters};
}

// The order is cells, then CALCMODE and CALCORDER if they are there, then widths by rising column,
// then END. The first file has one cell and no such pair, the second has both, so widths must be
// accepted after either.
TEST(Decode, TheWidthsComeAfterTheCells) {
  // This range holds column 0 alone, so the second file can give a width to no other. The first
  // uses kDims and sets columns 0 and 2, which shows that a column may be left out.
  const Bytes dims = {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (const Bytes& file : {cat({kBof, kDims, kSeven, width(0, 15), width(2, 60), kEnd}),
                            cat({kBof, dims, kSeven, kCalcMode, kCalcOrder, width(0, 41), kEnd})}) {
    Sheet sheet;
    DecodeError err;
    EXPECT_TRUE(decode(file, sheet, err)) << err.what << " at byte " << err.offset;
    // Neither the widths nor the calculation records count as cells.
    EXPECT_EQ(1u, sheet.cells.size());
  }
}

// The cases hold the reader to where it puts the blame as well as to its refusal. A record of the
// wrong kind, size or place is reported at its first byte, a bad value inside a record at that
// value, and a file that stops too early at its length. A cell outside the dimensions counts as a
// misplaced record (18), but a width outside them is reported at its column field (33).
TEST(Decode, RejectsEachDamage) {
  // Cells of these files stand at byte 18, after BOF and the DIMENSIONS for columns 0-2, rows 0-1.
  const struct {
    const char* name;
    // For a LABEL at byte 18 the body starts at 22, so the prefix is at 27, the length at 28 and
    // the text from 29 on. The text the record holds is its body less 7 bytes: a body of 10 holds
    // 3, and the length byte must say the same.
    Bytes file;
    std::size_t offset;
    // The whole message is compared, numbers included, so a change of wording in the reader has to
    // be made here too.
    const char* what;
  } cases[] = {
      {"empty file", {}, 0, "empty file: no BOF record"},
      {"header cut short", cat({kBof, kDims, {0x0D, 0x00}}), 18,
       "record header cut short: 2 of its 4 bytes"},
      {"body cut short", cat({kBof, kDims, {0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x00}}), 18,
       "NUMBER record with a body of 13 bytes runs past the end of the file"},
      {"unknown kind cut short",
       {0x96, 0x00, 0x05, 0x00, 0x00},
       0,
       "opcode 150 (0x0096) record with a body of 5 bytes runs past the end of the file"},
      {"wrong BOF version", cat({{0x00, 0x00, 0x02, 0x00, 0x04, 0x04}, kDims, kSeven, kEnd}), 4,
       "BOF version is 0x0404, not 0x5120"},
      {"BOF of 3 bytes", cat({{0x00, 0x00, 0x03, 0x00, 0x20, 0x51, 0x00}, kDims, kEnd}), 0,
       "BOF record has a body of 3 bytes, not 2"},
      {"DIMENSIONS first", cat({kDims, kBof, kEnd}), 0, "first record is DIMENSIONS, not BOF"},
      {"BOF alone", kBof, 6, "file ends after BOF: no DIMENSIONS record"},
      {"cell before DIMENSIONS", cat({kBof, kSeven, kDims, kEnd}), 6,
       "second record is INTEGER, not DIMENSIONS"},
      {"DIMENSIONS of 6 bytes",
       cat({kBof, {0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, kEnd}), 6,
       "DIMENSIONS record has a body of 6 bytes, not 8"},
      {"inverted columns",
       cat({kBof, {0x06, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, kEnd}),
       10, "DIMENSIONS range columns 3 to 2, rows 0 to 1 is inverted or negative"},
      {"negative start",
       cat({kBof, {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x01, 0x00}, kEnd}),
       10, "DIMENSIONS range columns 0 to 2, rows -1 to 1 is inverted or negative"},
      {"no END", cat({kBof, kDims, kSeven}), 29, "file ends without an END record"},
      {"END with a body", cat({kBof, kDims, {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}}), 18,
       "END record has a body of 4 bytes, not 0"},
      {"END without its zeros", cat({kBof, kDims, {0x01, 0x00, 0x00, 0x00}}), 22,
       "file ends 0 bytes after END, 4 zero bytes expected"},
      {"END with two zeros", cat({kBof, kDims, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}}), 24,
       "file ends 2 bytes after END, 4 zero bytes expected"},
      {"END trailer not zero", cat({kBof, kDims, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}}),
       24, "END is followed by a non-zero byte"},
      {"byte after END", cat({kBof, kDims, kSeven, kEnd, {0x00}}), 37,
       "1 byte after the end of the worksheet"},
      {"second worksheet after END", cat({kBof, kDims, kEnd, kBof, kDims, kEnd}), 26,
       "26 bytes after the end of the worksheet"},
      {"INTEGER of 8 bytes",
       cat({kBof,
            kDims,
            {0x0D, 0x00, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00},
            kEnd}),
       18, "INTEGER record has a body of 8 bytes, not 7"},
      {"NUMBER of 12 bytes",
       cat({kBof,
            kDims,
            {0x0E, 0x00, 0x0C, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xF8},
            kEnd}),
       18, "NUMBER record has a body of 12 bytes, not 13"},
      {"LABEL too short for its string",
       cat({kBof, kDims, {0x0F, 0x00, 0x06, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27}, kEnd}), 18,
       "LABEL record has a body of 6 bytes, at least 7 needed"},
      {"LABEL length byte one short",  // "abc" with a length of 2
       cat({kBof,
            kDims,
            {0x0F, 0x00, 0x0A, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x02, 0x61, 0x62, 0x63},
            kEnd}),
       28, "LABEL text length is 2 but the record holds 3 bytes of text"},
      {"LABEL length byte one long",
       cat({kBof,
            kDims,
            {0x0F, 0x00, 0x0A, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x04, 0x61, 0x62, 0x63},
            kEnd}),
       28, "LABEL text length is 4 but the record holds 3 bytes of text"},
      {"LABEL of the older layout",  // prefix, text, zero byte: "a" taken for the length
       cat({kBof,
            kDims,
            {0x0F, 0x00, 0x0A, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x61, 0x62, 0x63, 0x00},
            kEnd}),
       28, "LABEL text length is 97 but the record holds 3 bytes of text"},
      {"LABEL record longer than its text",  // "abc" given n + 8: END's first byte taken in
       cat({kBof,
            kDims,
            {0x0F, 0x00, 0x0B, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x03, 0x61, 0x62, 0x63},
            kEnd}),
       28, "LABEL text length is 3 but the record holds 4 bytes of text"},
      {"LABEL zero inside",
       cat({kBof,
            kDims,
            {0x0F, 0x00, 0x0A, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x27, 0x03, 0x61, 0x00, 0x63},
            kEnd}),
       30, "LABEL text holds a zero byte"},
      {"LABEL zero prefix",
       cat({kBof, kDims, {0x0F, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kEnd}),
       27, "LABEL prefix is byte 0, not one of ' \" ^ \\"},
      {"unknown opcode", cat({kBof, kDims, {0x96, 0x00, 0x00, 0x00}, kEnd}), 18,
       "unexpected record opcode 150 (0x0096) among the cells"},
      {"a cell kind keldy never writes", cat({kBof, kDims, {0x10, 0x00, 0x00, 0x00}, kEnd}), 18,
       "unexpected record FORMULA among the cells"},
      {"second BOF", cat({kBof, kDims, kSeven, kBof, kEnd}), 29,
       "unexpected record BOF among the cells"},
      {"second DIMENSIONS", cat({kBof, kDims, kDims, kEnd}), 18,
       "unexpected record DIMENSIONS among the cells"},
      {"column past the end",
       cat({kBof, kDims, {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00}, kEnd}),
       18, "INTEGER cell at column 3, row 0 lies outside the dimensions"},
      {"row past the end",
       cat({kBof,
            kDims,
            {0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x02, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
            kEnd}),
       18, "NUMBER cell at column 2, row 2 lies outside the dimensions"},
      {"row 65535",  // must not wrap to -1 and pass as below the end
       cat({kBof, kDims, {0x0F, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x27, 0x00}, kEnd}),
       18, "LABEL cell at column 0, row 65535 lies outside the dimensions"},
      {"column before the start",
       cat({kBof,
            {0x06, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00},
            kSeven,
            kEnd}),
       18, "INTEGER cell at column 0, row 0 lies outside the dimensions"},
      {"two cells at one place", cat({kBof, kDims, kSeven, kSeven, kEnd}), 29,
       "second cell at column 0, row 0"},
      {"CALCMODE after two cells",
       cat({kBof,
            kDims,
            kSeven,
            {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00},
            kCalcMode,
            kCalcOrder,
            kEnd}),
       40, "unexpected record CALCMODE among the cells"},
      {"CALCMODE manual",
       cat({kBof, kDims, kSeven, {0x02, 0x00, 0x01, 0x00, 0x00}, kCalcOrder, kEnd}), 33,
       "CALCMODE holds 0, not 255"},
      {"CALCMODE of 2 bytes",
       cat({kBof, kDims, {0x02, 0x00, 0x02, 0x00, 0xFF, 0x00}, kCalcOrder, kEnd}), 18,
       "CALCMODE record has a body of 2 bytes, not 1"},
      {"CALCMODE without CALCORDER", cat({kBof, kDims, kSeven, kCalcMode, kEnd}), 34,
       "END where CALCORDER follows the cells of a worksheet of fewer than two"},
      {"CALCORDER alone", cat({kBof, kDims, kCalcOrder, kEnd}), 18,
       "unexpected record CALCORDER among the cells"},
      {"a cell after CALCORDER", cat({kBof, kDims, kCalcMode, kCalcOrder, kSeven, kEnd}), 28,
       "INTEGER where END follows CALCORDER"},
      {"no END after CALCORDER", cat({kBof, kDims, kCalcMode, kCalcOrder}), 28,
       "file ends without an END record"},
      {"a cell beyond the sheet, inside wider dimensions",  // columns 0-300, rows 0-9000
       cat({kBof,
            {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x28, 0x23},
            {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x07, 0x00},
            kEnd}),
       18, "cell at column 256, row 0 is outside the sheet WQ1 holds"},
      {"a cell below the sheet",
       cat({kBof,
            {0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x28, 0x23},
            {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x20, 0x07, 0x00},
            kEnd}),
       18, "cell at column 0, row 8192 is outside the sheet WQ1 holds"},
      {"a width no wider than the default", cat({kBof, kDims, kSeven, width(0, 14), kEnd}), 35,
       "COLW1 width 14 is not 15 to 60"},
      {"a width beyond 60", cat({kBof, kDims, kSeven, width(1, 61), kEnd}), 35,
       "COLW1 width 61 is not 15 to 60"},
      {"a width outside the dimensions", cat({kBof, kDims, kSeven, width(3, 20), kEnd}), 33,
       "COLW1 of column 3 outside the dimensions"},
      {"widths out of order", cat({kBof, kDims, kSeven, width(2, 20), width(1, 20), kEnd}), 40,
       "COLW1 of column 1 after that of column 2"},
      {"a cell after the widths", cat({kBof, kDims, width(0, 20), kSeven, kEnd}), 25,
       "unexpected record INTEGER after the COLW1 records"},
      {"no END after the widths", cat({kBof, kDims, kSeven, width(0, 20)}), 36,
       "file ends without an END record"},
      {"COLW1 of 2 bytes", cat({kBof, kDims, {0x08, 0x00, 0x02, 0x00, 0x00, 0x00}, kEnd}), 18,
       "COLW1 record has a body of 2 bytes, not 3"},
      {"earliest fault wins",  // a wrong version before a cut: the version is reported
       cat({{0x00, 0x00, 0x02, 0x00, 0x20, 0x50}, kDims, {0x0D, 0x00, 0x07}}), 4,
       "BOF version is 0x5020, not 0x5120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet sheet;
    DecodeError err;
    // The checks go on after a failure, so a wrong offset and a wrong message show up in the same
    // run.
    EXPECT_FALSE(decode(c.file, sheet, err));
    // The message alone would not do: "file ends without an END record" is expected at 29, 28 and
    // 36, depending on what came last.
    EXPECT_EQ(c.offset, err.offset);
    EXPECT_EQ(c.what, err.what);
  }
}

}  // namespace
}  // namespace keldy::worksheet
