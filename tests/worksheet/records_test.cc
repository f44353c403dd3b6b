#include "worksheet/records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "support/texts.h"

namespace keldy::worksheet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Unsigned bytes compare with literals such as 0xFF, which a plain char may hold as a negative
// number.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The cell operations through a writer into a fake file; expected bytes written out by
// hand from the record layouts, every number low byte first.
template <typename Fill>
std::string written(Fill fill) {
  testing::FakeSystem sys;
  auto f = sys.open("w", platform::Mode::Create);
  Writer out(sys, *f, Failure::CellsWrite, kLongestRecord);  // as small as it may be
  fill(out);
  out.finish();
  return sys.files.at("w");
}

TEST(Records, CellOperationsWriteWholeRecords) {
  // Opcode 0x0D, body length 7, format 0xFF, column 1, row 2, then -5 as 0xFFFB, so FB FF.
  EXPECT_EQ(bytes(written([](Writer& w) { put_integer(w, 1, 2, -5); })),
            (Bytes{0x0D, 0, 0x07, 0, 0xFF, 0x01, 0, 0x02, 0, 0xFB, 0xFF}));
  EXPECT_EQ(bytes(written([](Writer& w) { put_number(w, 0, 0, 1.5); })),
            (Bytes{0x0E, 0, 0x0D, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // Two different bytes in both column and row show up swapped bytes or swapped fields. Negative
  // zero equals zero as a double, so only the bytes can tell that its sign, the final 0x80, was
  // kept.
  EXPECT_EQ(bytes(written([](Writer& w) { put_number(w, 0x0102, 0x0304, -0.0); })),
            (Bytes{0x0E, 0, 0x0D, 0, 0xFF, 0x02, 0x01, 0x04, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x80}));
  // A label: prefix, the text's length, the text; nothing after it.
  EXPECT_EQ(bytes(written([](Writer& w) { put_label(w, 0, 3, "abc"); })),
            (Bytes{0x0F, 0, 0x0A, 0, 0xFF, 0, 0, 0x03, 0, 0x27, 0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(bytes(written([](Writer& w) { put_label(w, 0, 0, ""); })),
            (Bytes{0x0F, 0, 0x07, 0, 0xFF, 0, 0, 0, 0, 0x27, 0}));
  EXPECT_EQ(bytes(written([](Writer& w) { put_label(w, 255, 8191, "x"); })),
            (Bytes{0x0F, 0, 0x08, 0, 0xFF, 0xFF, 0, 0xFF, 0x1F, 0x27, 0x01, 'x'}));
  // The prefix is always the apostrophe, whatever the text begins with.
  EXPECT_EQ(bytes(written([](Writer& w) { put_label(w, 1, 2, "\"^\\"); })),
            (Bytes{0x0F, 0, 0x0A, 0, 0xFF, 0x01, 0, 0x02, 0, 0x27, 0x03, '"', '^', '\\'}));
  std::string text253;
  for (int i = 0; i < 253; ++i) text253 += static_cast<char>('a' + i % 26);
  // The text is built again inside because written() takes a plain function pointer, and a lambda
  // that captures text253 would not convert to one.
  const std::string longest = written([](Writer& w) {
    std::string t;
    for (int i = 0; i < 253; ++i) t += static_cast<char>('a' + i % 26);
    put_label(w, 0, 0, t);
  });
  ASSERT_EQ(264u, longest.size());
  EXPECT_EQ(bytes(longest.substr(0, 11)),
            (Bytes{0x0F, 0, 0x04, 0x01, 0xFF, 0, 0, 0, 0, 0x27, 0xFD}));  // 260; 253
  EXPECT_EQ(text253, longest.substr(11));
}

// A short word's record, built with those of the other kinds and kept by its kind, is
// the record put_integer, put_number or put_label builds, byte for byte: alone, and
// many in a row through a buffer that each fills many times, the bytes after each word
// (which it copies) changed.
TEST(Records, AShortCellIsTheRecordOfItsKind) {
  const struct {
    ShortCell kind;
    std::uint16_t col, row;
    std::int16_t integer;
    double number;
    std::string text;
  } cases[] = {
      {ShortCell::Integer, 1, 2, -5, 0, "-5"},
      {ShortCell::Integer, 255, 8191, -32768, 0, "-32768"},
      {ShortCell::Number, 0x0102, 0x0304, 0, -0.0, "-0.0"},
      {ShortCell::Number, 3, 4, 0, 1234.567, "1234.567"},
      {ShortCell::Label, 0, 3, 0, 0, "abc"},
      {ShortCell::Label, 7, 9, 0, 0, ""},
      {ShortCell::Label, 2, 0x1FFF, 0, 0, "fifteen-letters"},
  };
  const auto put_short = [](Writer& w, const auto& c, char after) {
    std::string bytes = c.text;
    bytes.resize(32, after);
    put_short_cell(w, c.kind, c.col, c.row, c.integer, c.number, bytes.data(), c.text.size());
  };
  const auto put_plain = [](Writer& w, const auto& c) {
    switch (c.kind) {
      case ShortCell::Integer:
        return put_integer(w, c.col, c.row, c.integer);
      case ShortCell::Number:
        return put_number(w, c.col, c.row, c.number);
      case ShortCell::Label:
        return put_label(w, c.col, c.row, c.text);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bytes(written([&](Writer& w) { put_plain(w, c); })),
              bytes(written([&](Writer& w) { put_short(w, c, 'x'); })));
  }
  const std::string plain = written([&](Writer& w) {
    for (int i = 0; i < 200; ++i)
      for (const auto& c : cases) put_plain(w, c);
  });
  const std::string shortly = written([&](Writer& w) {
    for (int i = 0; i < 200; ++i)
      for (const auto& c : cases) put_short(w, c, static_cast<char>('a' + i % 26));
  });
  EXPECT_EQ(plain, shortly);
}

// Records that do not fit in what is left of the buffer go whole into the next one.
TEST(Records, RecordsStayWholeAcrossFlushes) {
  const std::string many = written([](Writer& w) {
    for (std::uint16_t row = 0; row < 40; ++row) {
      put_integer(w, 1, row, -5);
      put_number(w, 2, row, 1.5);
      put_label(w, 3, row, "abc");
    }
  });
  std::string one_row;
  for (const std::string& record : {written([](Writer& w) { put_integer(w, 1, 7, -5); }),
                                    written([](Writer& w) { put_number(w, 2, 7, 1.5); }),
                                    written([](Writer& w) { put_label(w, 3, 7, "abc"); })})
    one_row += record;
  ASSERT_EQ(40 * one_row.size(), many.size());
  for (std::size_t row = 0; row < 40; ++row) {
    std::string expected = one_row;
    // Records of 11, 17 and 14 bytes have their row at byte 7, so the fields lie at 7, 11 + 7 and
    // 28 + 7. Rows below 40 need just the low byte.
    for (std::size_t at : {7u, 18u, 35u}) expected[at] = static_cast<char>(row);  // each row field
    EXPECT_EQ(expected, many.substr(row * one_row.size(), one_row.size())) << row;
  }
}

TEST(Records, FrameCreatesThenFinishesTheWorksheetBesideTheOldOne) {
  testing::FakeSystem sys;
  sys.files["sheet.wq1"] = "what the user had";
  Scratch scratch(sys);
  RunState run;
  run.end_col = 2;
  run.end_row = 3;
  write_frame("sheet.wq1", run, scratch, sys);
  const std::string temp = scratch.worksheet().name;
  EXPECT_EQ(bytes(sys.files.at(temp)),
            (Bytes{0, 0, 0x02, 0, 0x20, 0x51, 0x06, 0, 0x08, 0, 0, 0, 0, 0, 0x02, 0, 0x03, 0}));
  write_end("sheet.wq1", scratch.worksheet(), sys);
  EXPECT_EQ(bytes(sys.files.at(temp)),
            (Bytes{0, 0, 0x02, 0, 0x20, 0x51, 0x06, 0, 0x08, 0, 0, 0, 0, 0, 0x02, 0, 0x03, 0,  //
                   1, 0, 0,    0, 0,    0,    0,    0}));
  EXPECT_EQ("what the user had", sys.files.at("sheet.wq1"));  // untouched until put in place
  scratch.publish_worksheet();
  EXPECT_EQ(0u, sys.files.count(temp));
  EXPECT_EQ(26u, sys.files.at("sheet.wq1").size());
}

TEST(Records, AFailedWriteOfTheEndStopsTheRun) {
  testing::FakeSystem sys;
  Scratch scratch(sys);
  write_frame("sheet.wq1", RunState{}, scratch, sys);
  sys.failing_writes.insert(scratch.worksheet().name);
  sys.error = ENOSPC;
  try {
    write_end("sheet.wq1", scratch.worksheet(), sys);
    ADD_FAILURE() << "no stop";
  } catch (const Stopped& s) {
    EXPECT_EQ(
        "Error writing output file:  function: build2 (sheet.wq1: No space left on device)\n" +
            testing::texts::kTerminated,
        s.text);
  }
  scratch.remove_all();
  EXPECT_TRUE(sys.files.empty());
}

}  // namespace
}  // namespace keldy::worksheet
