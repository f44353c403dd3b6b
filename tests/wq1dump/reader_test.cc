// The reader of any WQ1 file: a hand-built genuine worksheet read field by field, the
// choice of label layout, and every kind of damage it refuses.
#include "wq1dump/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/hex_listing.h"

namespace keldy::wq1dump {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the whole path from bytes to book: a source over memory, a record stream over the source,
// and the reader over the stream. The call inside picks the library's read by its stream argument,
// so it does not call itself.
bool read(const Bytes& file, Book& book, DecodeError& err) {
  worksheet::MemorySource source(file);
  worksheet::RecordStream stream(source);
  return read(stream, book, err);
}

// Every record's opcode up to END, and the bytes that follow it.
struct Walked {
  std::vector<std::uint16_t> opcodes;
  std::uint64_t last_offset = 0, after_end = 0;
};
// Steps through the records one at a time, which shows those that leave no trace in a Book. A
// fault fails the calling test and returns what was gathered so far, with after_end still 0.
Walked walk(const Bytes& file) {
  worksheet::MemorySource source(file);
  worksheet::RecordStream stream(source);
  Reader reader(stream);
  Walked w;
  DecodeError err;
  Reader::Step step = Reader::Step::Record;
  while (step == Reader::Step::Record) {
    step = reader.next(err);
    EXPECT_NE(Reader::Step::Fault, step) << err.what;
    if (step == Reader::Step::Fault) return w;
    // Done before the loop condition is tested again, so the END record, whose step is no longer
    // Record, is listed too and last_offset is its offset.
    w.opcodes.push_back(reader.record().opcode);
    w.last_offset = reader.record().offset;
  }
  // Has to follow the loop: it counts from where the stream stands, which is just past END. No
  // count at all is taken as 0.
  w.after_end = stream.count_rest().value_or(0);
  return w;
}

// The list holds copies of its parts, so a caller may write file = cat({file, more}) without
// reading from what it overwrites.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Opcode 0, a body of 2 bytes, and version 0x5120 low byte first. Its 6 bytes are why the record
// after it starts at offset 6 in the cases below.
const Bytes kBof = {0x00, 0x00, 0x02, 0x00, 0x20, 0x51};
const Bytes kEnd = {0x01, 0x00, 0x00, 0x00};
// INTEGER 7 at column 0, row 0.
const Bytes kSeven = {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00};

TEST(Reader, ReadsEveryRecordOfAGenuineWorksheet) {
  const Bytes file = testing::hex_bytes(WQ1DUMP_TEST_DATA "/genuine.hex");
  Book book;
  DecodeError err;
  // Stops the test here on failure, since the checks below index into the book.
  ASSERT_TRUE(read(file, book, err)) << err.what << " at byte " << err.offset;

  const Walked walked = walk(file);
  EXPECT_EQ((std::vector<std::uint16_t>{0x00, 0x08, 0x08, 0x06, 0x96, 0x24, 0x0F, 0x0F, 0x0F, 0x0F,
                                        0x0F, 0x0E, 0x0D, 0x10, 0x0C, 0x0F, 0x01}),
            walked.opcodes);
  // END starts at 210 and has no body, so the file is 214 bytes long.
  EXPECT_EQ(210u, walked.last_offset);
  EXPECT_EQ(0u, walked.after_end);
  ASSERT_TRUE(book.dimensions);  // the first four fields of its 16 bytes
  // A Range is first column, first row, last column, last row: here columns 0 to 3 and rows 0 to
  // 2.
  EXPECT_EQ((Range{0, 0, 3, 2}), *book.dimensions);
  EXPECT_EQ(LabelLayout::Counted, book.layout);

  // Fields that a kind of cell does not use are expected as zero or empty, so a value left over
  // from the cell before would be noticed.
  const struct {
    CellKind kind;
    std::uint16_t column, row;
    std::uint8_t format, prefix;
    std::string text;
    double number;
    std::int16_t integer;
  } want[] = {
      {CellKind::Label, 0, 0, 0xFF, '\'', "Name", 0, 0},
      {CellKind::Label, 1, 0, 0xFF, '"', "Price", 0, 0},
      {CellKind::Label, 2, 0, 0xFF, '^', "Qty", 0, 0},
      {CellKind::Label, 3, 0, 0xFF, '\\', "-", 0, 0},
      {CellKind::Label, 0, 1, 0xFF, '\'', "Caf\x82", 0, 0},
      {CellKind::Number, 1, 1, 0x02, 0, "", 2.5, 0},
      {CellKind::Integer, 2, 1, 0x00, 0, "", 0, 12},
      {CellKind::Formula, 3, 1, 0x02, 0, "", 30, 0},  // the cached result
      {CellKind::Blank, 0, 2, 0xF1, 0, "", 0, 0},
      {CellKind::Label, 1, 2, 0xFF, '\'', "say \"hi\", ok", 0, 0},
  };
  ASSERT_EQ(std::size(want), book.cells.size());
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    const Cell& c = book.cells[i];
    EXPECT_EQ(want[i].kind, c.kind);
    EXPECT_EQ(want[i].column, c.column);
    EXPECT_EQ(want[i].row, c.row);
    EXPECT_EQ(want[i].format, c.format);
    EXPECT_EQ(want[i].prefix, c.prefix);
    EXPECT_EQ(want[i].text, c.text);
    EXPECT_EQ(want[i].number, c.number);
    EXPECT_EQ(want[i].integer, c.integer);
  }
  // The last label has 12 bytes of text, so its record takes 4 + 5 + 1 + 1 + 12 = 23 bytes and
  // ends at 210, where END begins.
  EXPECT_EQ(187u, book.cells.back().offset);
}

TEST(Reader, ReadsKeldysOwnAndOlderFilesAndDoublesBitForBit) {
  Book book;
  DecodeError err;
  const Bytes keldys = testing::hex_bytes(WQ1DUMP_TEST_DATA "/keldy.hex");
  ASSERT_TRUE(read(keldys, book, err)) << err.what;
  EXPECT_EQ(LabelLayout::Counted, book.layout);
  // As many bytes as write_end puts after the END record.
  EXPECT_EQ(4u, walk(keldys).after_end);
  ASSERT_EQ(4u, book.cells.size());
  EXPECT_EQ("a,", book.cells[0].text);
  EXPECT_EQ("", book.cells[1].text);
  EXPECT_EQ(-5, book.cells[2].integer);
  // The bits of 0.1. Comparing them as an integer leaves no room for rounding or for two doubles
  // that are equal but stored differently.
  EXPECT_EQ(0x3FB999999999999Au, std::bit_cast<std::uint64_t>(book.cells[3].number));

  // The same book is read into again. Four cells afterwards, not eight, show that a read replaces
  // what the book held.
  ASSERT_TRUE(read(testing::hex_bytes(WQ1DUMP_TEST_DATA "/older.hex"), book, err)) << err.what;
  EXPECT_EQ(LabelLayout::ZeroEnded, book.layout);
  ASSERT_EQ(4u, book.cells.size());
  EXPECT_EQ("id", book.cells[0].text);
  // The reader keeps the raw byte; turning it into a character waits until a code page is chosen
  // for output.
  EXPECT_EQ("\x82", book.cells[1].text);
  EXPECT_EQ("", book.cells[2].text);
  EXPECT_EQ(-42, book.cells[3].integer);
}

// A LABEL record at column 0 and the given row, with `rest` after its place: the prefix
// and what follows it.
Bytes label(std::uint8_t row, const Bytes& rest) {
  // The body is 5 bytes of format, column and row, then rest: for a prefix, a length byte and "ab"
  // that is 5 + 4 = 9. The high length byte is fixed at 0, so rest can be at most 250 bytes.
  return cat(
      {{0x0F, 0x00, static_cast<std::uint8_t>(5 + rest.size()), 0x00, 0xFF, 0x00, 0x00, row, 0x00},
       rest});
}

// One layout has to fit all labels of a file. A counted label has a length byte equal to the
// number of text bytes after it, and no zero among them; a zero-ended one has a zero as its last
// byte. So 2, 'a', 0 has a matching length but is not counted, because its second text byte is
// zero. An empty label, a single 0, fits both and leaves the choice to the others, or to the
// counted layout if there are none.
TEST(Reader, ChoosesTheLabelLayoutFromEveryLabelOfTheFile) {
  const struct {
    const char* name;
    std::vector<Bytes> labels;  // the prefix and what follows, one label per row
    bool ok;
    // Compared only where ok is true; in the refused cases it is a filler.
    LabelLayout layout;
    std::vector<std::string> texts;
  } cases[] = {
      {"no labels", {}, true, LabelLayout::Counted, {}},
      {"counted", {{'\'', 2, 'a', 'b'}, {'"', 1, 'c'}}, true, LabelLayout::Counted, {"ab", "c"}},
      {"zero-ended",
       {{'\'', 'a', 'b', 0}, {'^', 'c', 0}},
       true,
       LabelLayout::ZeroEnded,
       {"ab", "c"}},
      {"only empty labels fit both: counted", {{'\'', 0}}, true, LabelLayout::Counted, {""}},
      {"an empty label beside zero-ended ones",
       {{'\'', 0}, {'\'', 'x', 0}},
       true,
       LabelLayout::ZeroEnded,
       {"", "x"}},
      // The first text byte 2 reads as a right length, but then the text would end in zero.
      {"zero-ended text whose first byte is its length",
       {{'\'', 2, 'a', 0}},
       true,
       LabelLayout::ZeroEnded,
       {"\x02"
        "a"}},
      {"high bytes kept as they are",
       {{'\'', 2, 0x82, 0xFF}},
       true,
       LabelLayout::Counted,
       {"\x82\xFF"}},
      {"a label that fits neither", {{'\'', 5, 'a', 'b'}}, false, LabelLayout::Counted, {}},
      {"a zero inside counted text", {{'\'', 2, 0, 'b'}}, false, LabelLayout::Counted, {}},
      {"both layouts in one file",
       {{'\'', 2, 'a', 'b'}, {'\'', 'c', 'd', 0}},
       false,
       LabelLayout::Counted,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = kBof;
    // A row for each label, because two cells at one place would be refused before the layouts
    // matter.
    for (std::size_t i = 0; i < c.labels.size(); ++i)
      file = cat({file, label(static_cast<std::uint8_t>(i), c.labels[i])});
    file = cat({file, kEnd});
    Book book;
    DecodeError err;
    ASSERT_EQ(c.ok, read(file, book, err)) << err.what;
    // After a refused read the book's content is not checked, so nothing should come to rely on
    // it.
    if (!c.ok) continue;
    EXPECT_EQ(c.layout, book.layout);
    std::vector<std::string> texts;
    for (const Cell& cell : book.cells) texts.push_back(cell.text);
    EXPECT_EQ(c.texts, texts);
  }
}

// A record the reader does not show is passed over by its length, without a look at its body. The
// version is checked in the first BOF alone, so the second one, with 0x0404, does no harm. The
// header after END claims 65535 bytes and would be a fault if it were read as a record.
TEST(Reader, SkipsRecordsItDoesNotShowAndWhatFollowsEnd) {
  const Bytes file = cat({
      kBof,
      {0x96, 0x00, 0x03, 0x00, 0x0F, 0x00, 0x07},  // unknown, with bytes that look like a record
      kSeven,
      {0x33, 0x00, 0x00, 0x00},              // STRING, empty
      {0x00, 0x00, 0x02, 0x00, 0x04, 0x04},  // a second BOF, of another version
      {0xFF, 0xFF, 0x01, 0x00, 0x00},
      kEnd,
      {0x0D, 0x00, 0xFF, 0xFF},  // after END: never read
  });
  Book book;
  DecodeError err;
  ASSERT_TRUE(read(file, book, err)) << err.what;
  const Walked walked = walk(file);
  // BOF, 0x96, INTEGER, STRING, the second BOF, 0xFFFF and END.
  EXPECT_EQ(7u, walked.opcodes.size());
  EXPECT_EQ(4u, walked.after_end);
  // Without a DIMENSIONS record the range is absent, not a range of zeros.
  EXPECT_FALSE(book.dimensions);
  ASSERT_EQ(1u, book.cells.size());
  EXPECT_EQ(7, book.cells[0].integer);
  EXPECT_EQ("opcode 65535 (0xffff)", worksheet::describe(0xFFFF));
  EXPECT_EQ("STRING", worksheet::describe(0x33));
}

// The offset is mostly the start of the record at fault, but a wrong value inside a record is
// reported at its own byte. The BOF version is at 4, after the header; the FORMULA code length is
// at 6 + 4 + 13 = 23, after the place and the 8-byte result. A missing END is reported at the end
// of the file, 6 + 11 = 17. Where two records disagree, it is the later one that is named.
TEST(Reader, RefusesDamageWithWhatAndWhere) {
  // The first two bytes, low byte first, make 0x837A, the opcode 33658 in the message.
  const Bytes random = {0x7A, 0x83, 0x11, 0xC4, 0x09, 0xEE, 0x5D, 0x30};
  const struct {
    const char* name;
    Bytes file;
    std::size_t offset;
    std::string what;
  } cases[] = {
      {"empty file", {}, 0, "empty file: no BOF record"},
      {"three bytes", {0x00, 0x00, 0x02}, 0, "not a WQ1 file: 3 bytes, no whole record"},
      {"random bytes", random, 0, "not a WQ1 file: first record is opcode 33658 (0x837a), not BOF"},
      {"another first record", kSeven, 0, "not a WQ1 file: first record is INTEGER, not BOF"},
      {"BOF of another version",
       {0x00, 0x00, 0x02, 0x00, 0x06, 0x04},
       4,
       "BOF version is 0x0406, not 0x5120: not a WQ1 file"},
      {"BOF of another length",
       {0x00, 0x00, 0x03, 0x00, 0x20, 0x51, 0x00},
       0,
       "BOF record has a body of 3 bytes, not 2"},
      {"BOF cut short",
       {0x00, 0x00, 0x02, 0x00, 0x20},
       0,
       "BOF record runs past the end of the file"},
      {"no END", cat({kBof, kSeven}), 17, "file ends without an END record"},
      {"a header cut short", cat({kBof, {0x0D, 0x00, 0x07}}), 6,
       "record header cut short: 3 of its 4 bytes"},
      {"a length past the end", cat({kBof, {0x08, 0x00, 0x03, 0x00, 0x00, 0x00}}), 6,
       "COLW1 record with a body of 3 bytes runs past the end of the file"},
      {"a cell cut short", cat({kBof, Bytes(kSeven.begin(), kSeven.end() - 1)}), 6,
       "INTEGER record with a body of 7 bytes runs past the end of the file"},
      {"a short BLANK", cat({kBof, {0x0C, 0x00, 0x04, 0x00, 0xFF, 0, 0, 0}, kEnd}), 6,
       "BLANK record has a body of 4 bytes, not 5"},
      {"a long INTEGER", cat({kBof, {0x0D, 0x00, 0x08, 0x00, 0xFF, 0, 0, 0, 0, 7, 0, 0}, kEnd}), 6,
       "INTEGER record has a body of 8 bytes, not 7"},
      {"a short NUMBER", cat({kBof, {0x0E, 0x00, 0x07, 0x00, 0xFF, 0, 0, 0, 0, 7, 0}, kEnd}), 6,
       "NUMBER record has a body of 7 bytes, not 13"},
      {"a short LABEL", cat({kBof, {0x0F, 0x00, 0x06, 0x00, 0xFF, 0, 0, 0, 0, 0x27}, kEnd}), 6,
       "LABEL record has a body of 6 bytes, at least 7 needed"},
      {"a short FORMULA",
       cat({kBof, {0x10, 0x00, 0x0D, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kEnd}), 6,
       "FORMULA record has a body of 13 bytes, at least 15 needed"},
      {"a FORMULA code length past its record",
       cat({kBof,
            {0x10, 0x00, 0x10, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x03},
            kEnd}),
       23, "FORMULA code length is 2 but the record holds 1 byte of code"},
      {"a short DIMENSIONS", cat({kBof, {0x06, 0x00, 0x06, 0x00, 0, 0, 0, 0, 1, 0}, kEnd}), 6,
       "DIMENSIONS record has a body of 6 bytes, at least 8 needed"},
      {"END with a body", cat({kBof, {0x01, 0x00, 0x01, 0x00, 0x00}}), 6,
       "END record has a body of 1 byte, not 0"},
      {"two cells at one place", cat({kBof, kSeven, kSeven, kEnd}), 17,
       "second cell at column 0, row 0"},
      {"a label of neither layout", cat({kBof, kSeven, label(1, {'\'', 9, 'a'}), kEnd}), 17,
       "LABEL record fits neither label layout: its length byte is not the length of its text, "
       "nor does its text end in a zero byte"},
      {"labels of both layouts",
       cat({kBof, label(0, {'\'', 'a', 0}), label(1, {'\'', 1, 'b'}), kEnd}), 18,
       "labels of both layouts in one file: this LABEL has a length byte, the one at byte 6 "
       "ends in a zero byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new book and error for each case, so that neither a cell nor a message from the case
    // before can make this one pass.
    Book book;
    DecodeError err;
    EXPECT_FALSE(read(c.file, book, err));
    EXPECT_EQ(c.what, err.what);
    EXPECT_EQ(c.offset, err.offset);
  }
}

// An INTEGER record at a place given by its column and row.
Bytes integer_at(std::uint16_t column, std::uint16_t row) {
  // Both bytes of column and row are filled in, since the places outside the sheet need numbers
  // above 255: column 256 becomes 00 01 and row 8192 becomes 00 20.
  return {0x0D,
          0x00,
          0x07,
          0x00,
          0xFF,
          static_cast<std::uint8_t>(column),
          static_cast<std::uint8_t>(column >> 8u),
          static_cast<std::uint8_t>(row),
          static_cast<std::uint8_t>(row >> 8u),
          0x01,
          0x00};
}

// Columns 0 to 255 and rows 0 to 8191 are inside, so the first cell sits in the last place there
// is. The others are too far in one direction or in both, some by just one. They are counted
// apart, and their places are kept for the first Outside::kNamed of them.
TEST(Reader, KeepsCellsOutsideTheSheetApart) {
  Bytes file = cat({kBof, integer_at(255, 8191)});
  const std::pair<std::uint16_t, std::uint16_t> outside[] = {
      {256, 0}, {0, 8192}, {65535, 65535}, {65535, 65535}, {300, 1}, {1, 9000}, {256, 0}};
  for (const auto& [column, row] : outside) file = cat({file, integer_at(column, row)});
  file = cat({file, kEnd});
  Book book;
  DecodeError err;
  // The same place twice outside the sheet is not refused: only the sheet's places are kept.
  ASSERT_TRUE(read(file, book, err)) << err.what;
  ASSERT_EQ(1u, book.cells.size());
  EXPECT_EQ(255, book.cells[0].column);
  // Repeated places count again: (65535,65535) and (256,0) each come twice.
  EXPECT_EQ(7u, book.outside.count);
  // Guards the loop below, which indexes both lists up to kNamed; the list of seven places above
  // must stay at least that long.
  ASSERT_EQ(Outside::kNamed, book.outside.first.size());
  for (std::size_t i = 0; i < Outside::kNamed; ++i) {
    EXPECT_EQ(outside[i].first, book.outside.first[i].column);
    EXPECT_EQ(outside[i].second, book.outside.first[i].row);
  }
  // The extent comes from the cells inside alone; otherwise it would reach to 65535.
  EXPECT_EQ((Range{255, 8191, 255, 8191}), cell_extent(book));
}

TEST(Reader, CellExtentLeavesOutBlanks) {
  const Bytes file = cat({
      kBof,
      {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x02, 0x00, 0x05, 0x00, 0x01, 0x00},  // INTEGER (2,5)
      {0x0D, 0x00, 0x07, 0x00, 0xFF, 0x04, 0x00, 0x03, 0x00, 0x01, 0x00},  // INTEGER (4,3)
      {0x0C, 0x00, 0x05, 0x00, 0xFF, 0x09, 0x00, 0x09, 0x00},              // BLANK (9,9)
      {0x0C, 0x00, 0x05, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},              // BLANK (0,0)
      kEnd,
  });
  Book book;
  DecodeError err;
  ASSERT_TRUE(read(file, book, err)) << err.what;
  // Columns and rows are taken separately: columns 2 and 4, rows 3 and 5, though no cell stands at
  // (2,3) or (4,5). Had the blanks counted, the range would be 0, 0, 9, 9.
  EXPECT_EQ((Range{2, 3, 4, 5}), cell_extent(book));
  // Keeps the two INTEGER cells, which come first in the file, and the next line turns them into
  // blanks. A book that has cells but no value gives no extent at all.
  book.cells.resize(2);
  book.cells[0].kind = book.cells[1].kind = CellKind::Blank;
  EXPECT_FALSE(cell_extent(book));
}

}  // namespace
}  // namespace keldy::wq1dump
