#include "worksheet/cell_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "columns/analysis.h"
#include "run/scratch.h"
#include "run/state.h"
#include "run/writer.h"
#include "support/fake_system.h"
#include "worksheet/cells.h"
#include "worksheet/code_page.h"
#include "worksheet/column_list.h"

namespace keldy::worksheet {
namespace {

// A table of every kind of word the default mode meets: integers, numbers, signs,
// labels, labels beyond ASCII, labels longer than a cell holds, runs of digits longer
// than a word, empty lines, runs of spaces, and rows that end early.
std::string mixed_table(unsigned seed, int rows, int most_words) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string text;
  for (int r = 0; r < rows; ++r) {
    const int words = pick(7) == 0 ? 0 : pick(most_words + 1);
    for (int w = 0; w < words; ++w) {
      if (w != 0) text += pick(9) == 0 ? "   " : " ";
      switch (pick(12)) {
        case 0:
          text += std::to_string(pick(70000) - 35000);
          break;
        case 1:
          text += std::to_string(pick(1000)) + "." + std::to_string(pick(100000));
          break;
        case 2:
          text += "-0." + std::to_string(pick(99));
          break;
        case 3:
          text += "Zo\xc3\xab" + std::to_string(pick(10));
          break;  // not all code pages have it
        case 4:
          text += "\xe2\x82\xac" + std::to_string(pick(100));
          break;
        case 5:
          text += std::string(200 + static_cast<std::size_t>(pick(200)), 'x');
          break;
        case 6:
          text += std::string(256 + static_cast<std::size_t>(pick(50)), '7');
          break;
        case 7:
          text += "1." + std::string(300, '5');
          break;
        case 8:
          text += "12:30";
          break;
        case 9:
          text += "1,234";
          break;
        default:
          text += "w" + std::to_string(pick(100000));
          break;
      }
    }
    text += '\n';
  }
  return text;
}

struct Pass {
  std::string sheet;
  LabelLosses losses;
  ColumnWidths widths{};
};

// A table of the field and aligned modes, fields split by `delimiter`: the words of
// mixed_table, empty fields, fields of spaces, and, `quoted`, fields in quotes that hold
// the delimiter, doubled quotes and line feeds, so that records span lines.
std::string field_table(unsigned seed, int rows, int most_fields, char delimiter, bool quoted) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string words = mixed_table(seed, rows * 2, most_fields);
  std::size_t at = 0;
  const auto word = [&] {
    std::size_t end = words.find_first_of(" \n", at);
    if (end == std::string::npos) end = words.size();
    std::string w = words.substr(at, end - at);
    at = end + 1 < words.size() ? end + 1 : 0;
    for (char& ch : w)
      if (ch == delimiter) ch = 'q';
    return w;
  };
  std::string text;
  for (int r = 0; r < rows; ++r) {
    const int fields = pick(9) == 0 ? 0 : 1 + pick(most_fields);
    for (int f = 0; f < fields; ++f) {
      if (f != 0) text += delimiter;
      switch (quoted ? pick(8) : pick(6) + 2) {
        case 0:
          text += "\"" + word() + std::string(1, delimiter) + "\"\"x\n" + word() + "\"";
          break;
        case 1:
          text += "=\"00" + std::to_string(pick(1000)) + "\"";
          break;
        case 2:
          break;  // an empty field
        case 3:
          text += "  " + word() + " ";
          break;
        default:
          text += word();
          break;
      }
    }
    text += '\n';
  }
  return text;
}

// An aligned table: columns of numbers and labels at their edges, some cells missing,
// some lines short, some with a tab between cells.
std::string aligned_table(unsigned seed, int rows) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string text = "name        count     price  note\n";
  for (int r = 0; r < rows; ++r) {
    std::string line = "w" + std::to_string(pick(100000));
    line.resize(12, ' ');
    if (pick(6) != 0) line += std::to_string(pick(70000) - 35000);
    line.resize(20, ' ');
    line += pick(5) == 0 ? "\t" : "  ";
    line += std::to_string(pick(1000)) + "." + std::to_string(pick(100));
    if (pick(3) != 0) {
      line.resize(std::max<std::size_t>(line.size() + 2, 29), ' ');
      line += pick(4) == 0 ? "Zo\xc3\xab \xe2\x82\xac" : "n" + std::to_string(pick(99));
    }
    text += line + '\n';
  }
  return text;
}

// The cells of `text` kept in memory and written by `lanes` threads, with `rules`, the
// text split as `layout` says.
Pass cells_of(const std::string& text, CellRules rules, std::size_t lanes,
              columns::Layout layout = {}) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = text;
  RunState run;
  Scratch scratch(sys);
  if (rules.coding.page != nullptr) layout.cut = columns::CutUnit::Characters;
  columns::HeldText held;
  auto in = sys.open("in.txt", platform::Mode::Read);
  columns::split("in.txt", *in, run, scratch, sys, columns::SplitMode::Choose, layout, &held,
                 text.size());
  (void)sys.close(*in);  // read only
  EXPECT_TRUE(held.text.has_value()) << "the rows were not kept";
  Pass pass;
  rules.lanes = lanes;
  if (rules.widths != nullptr) rules.widths = &pass.widths;
  auto sheet = sys.open("sheet.tmp", platform::Mode::Create);
  pass.losses = write_held_cells(*sheet, run, held, scratch, sys, rules);
  pass.sheet = sys.files.at("sheet.tmp");
  scratch.remove_work_directory();
  return pass;
}

// However many threads make the cells, they write the bytes that one writes, and count
// the same losses and widths: in every mode, with and without a code page, typing
// options and widths, and with fewer rows than threads.
TEST(CellLanes, ManyThreadsWriteTheBytesOfOne) {
  ColumnWidths measured{};
  CellRules plain, in_437, typed, comma, widths;
  in_437.coding = *parse_coding("437");
  typed.typing.labels = *ColumnList::parse("2-3");
  typed.typing.numbers = true;
  comma.typing.decimal_comma = true;
  widths.widths = &measured;
  columns::Layout tabs, csv, digit, aligned;
  tabs.kind = csv.kind = digit.kind = columns::Layout::Kind::Fields;
  csv.dialect = {.delimiter = ',', .quoted = true};
  digit.dialect.delimiter = '7';
  aligned.kind = columns::Layout::Kind::Aligned;
  const struct {
    const char* name;
    std::string text;
    const CellRules& rules;
    columns::Layout layout{};
  } cases[] = {
      {"mixed words", mixed_table(1, 3000, 40), plain},
      {"mixed words in code page 437", mixed_table(2, 3000, 40), in_437},
      {"-L 2-3 -n", mixed_table(3, 2000, 12), typed},
      {"--decimal-comma", mixed_table(4, 2000, 12), comma},
      {"-w", mixed_table(5, 2000, 30), widths},
      {"two rows", "1 2 3\nx y\n", plain},
      {"one wide row without a line feed", mixed_table(6, 1, 256).substr(0, 5000), plain},
      {"the words in the first rows alone", mixed_table(7, 50, 256) + std::string(5000, '\n'),
       plain},
      {"-t", field_table(8, 3000, 40, '\t', false), plain, tabs},
      {"-t -L 2-3 -n", field_table(9, 2000, 12, '\t', false), typed, tabs},
      {"--csv with records spanning lines", field_table(10, 3000, 30, ',', true), plain, csv},
      {"--csv -w", field_table(11, 2000, 30, ',', true), widths, csv},
      {"--csv -c 437", field_table(12, 2000, 30, ',', true), in_437, csv},
      {"-d 7", field_table(13, 3000, 30, '7', false), plain, digit},
      {"-t, two records", "1\t2\t3\nx\ty\n", plain, tabs},
      {"-a with tabs", aligned_table(14, 4000), plain, aligned},
      {"-a -L 2-3 -n", aligned_table(15, 3000), typed, aligned},
      {"-a -w", aligned_table(16, 3000), widths, aligned},
      {"-a -c 437", aligned_table(17, 3000), in_437, aligned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pass one = cells_of(c.text, c.rules, 1, c.layout);
    ASSERT_GT(one.sheet.size(), 0u);
    for (std::size_t lanes : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(lanes) + " threads");
      const Pass many = cells_of(c.text, c.rules, lanes, c.layout);
      EXPECT_TRUE(many.sheet == one.sheet) << "the worksheets differ";
      EXPECT_EQ(many.losses.cut, one.losses.cut);
      EXPECT_EQ(many.losses.unmapped, one.losses.unmapped);
      EXPECT_EQ(many.widths, one.widths);
    }
  }
  EXPECT_GT(cells_of(cases[1].text, in_437, 3).losses.unmapped, 0u) << "no loss was counted";
  EXPECT_GT(cells_of(cases[12].text, in_437, 3, csv).losses.unmapped, 0u) << "no loss in --csv";
  EXPECT_GT(cells_of(cases[18].text, in_437, 3, aligned).losses.unmapped, 0u) << "no loss in -a";
}

TEST(CellLanes, BandsCoverTheRowsInOrderWithAboutTheSameBytes) {
  const struct {
    const char* name;
    std::vector<std::size_t> starts;  // where each row begins
    std::size_t bytes, lanes;
  } cases[] = {
      {"even rows", {0, 10, 20, 30, 40, 50, 60, 70}, 80, 4},
      {"one long row first", {0, 1000, 1001, 1002, 1003, 1004}, 1005, 3},
      {"one long row last", {0, 1, 2, 3, 4, 5}, 1000, 3},
      {"as many lanes as rows", {0, 5, 9}, 12, 3},
      {"more lanes than rows", {0, 5}, 12, 8},
  };
  for (const auto& c : cases) {
    for (const std::size_t first : {std::size_t{0}, kWholeBand / 4}) {
      SCOPED_TRACE(std::string(c.name) + ", the first band's share " + std::to_string(first));
      const std::vector<RowBand> bands = bands_of(c.starts.size(), c.bytes, c.lanes, first,
                                                  [&](std::size_t r) { return c.starts[r]; });
      ASSERT_FALSE(bands.empty());
      EXPECT_LE(bands.size(), c.lanes);
      EXPECT_EQ(bands.front().from, 0u);
      EXPECT_EQ(bands.back().to, c.starts.size());
      for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_LT(bands[i].from, bands[i].to) << "band " << i << " is empty";
        if (i > 0) {
          EXPECT_EQ(bands[i].from, bands[i - 1].to);
        }
      }
      if (c.starts.size() >= c.lanes) {
        EXPECT_EQ(bands.size(), c.lanes);
      }
    }
  }
  // Even rows: even bands, or the first of the share asked for and the rest even.
  const auto tens = [](std::size_t r) { return r * 10; };
  for (const RowBand& b : bands_of(800, 8000, 4, 0, tens)) EXPECT_EQ(b.to - b.from, 200u);
  const std::vector<RowBand> quarter = bands_of(1300, 13000, 4, kWholeBand / 4, tens);
  ASSERT_EQ(quarter.size(), 4u);
  EXPECT_EQ(quarter[0].to, 100u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(quarter[i].to - quarter[i].from, 400u);
}

// The plan: as many lanes as asked, the first the main thread's own and the smaller the
// more lanes it writes, none once its writing is a processor's work; one for a small text.
TEST(CellLanes, TheMainThreadsBandShrinksWithTheLanesItWrites) {
  EXPECT_EQ(lanes_for(0, 8191, 1000).lanes, 1u) << "a small text spread";
  EXPECT_EQ(lanes_for(8, 3, 1u << 24).lanes, 3u) << "more lanes than rows";
  std::size_t before = kWholeBand;
  bool own = true;
  for (std::size_t asked = 2; asked <= kMostLanes + 1; ++asked) {
    SCOPED_TRACE(std::to_string(asked) + " lanes");
    const LanePlan plan = lanes_for(asked, 8191, 1u << 24);
    EXPECT_LE(plan.first, before);
    before = plan.first;
    if (plan.first != 0) {
      EXPECT_TRUE(own) << "the main thread's band came back";
      EXPECT_EQ(plan.lanes, asked);
    } else {
      own = false;
      EXPECT_EQ(plan.lanes, asked - 1) << "a worker for each band";
    }
  }
  EXPECT_GT(lanes_for(2, 8191, 1u << 24).first, 0u) << "two lanes, the main thread idle";
  EXPECT_FALSE(own) << "the main thread makes a band however many it writes";
}

// Cells that say where they come from, `kBytes` bytes of them to a column, and a lane
// that fails where its failure is set.
constexpr std::size_t kBytes = 70000;  // more than a block of a lane's cells
struct Failing {
  std::size_t lane;
  std::optional<std::size_t> fails_in;  // the column where it fails, halfway through
  bool out_of_memory = false;

  void column_bytes(Writer& into, std::size_t c, std::size_t upto) const {
    const std::string mark = "L" + std::to_string(lane) + "C" + std::to_string(c) + ";";
    for (std::size_t n = 0; n < upto; n += mark.size()) into.put(mark);
  }
  void column(Writer& into, std::size_t c) const {
    if (fails_in && *fails_in == c) {
      column_bytes(into, c, kBytes / 2);
      if (out_of_memory) throw std::bad_alloc();
      throw std::runtime_error("lane " + std::to_string(lane) + " column " + std::to_string(c));
    }
    column_bytes(into, c, kBytes);
  }
};

// A writer onto a string, which fails once it holds `fail_after` bytes or more.
struct Collected {
  std::string bytes;
  std::size_t fail_after = SIZE_MAX;
  static void take(void* self, std::span<const std::uint8_t> b) {
    auto& c = *static_cast<Collected*>(self);
    if (c.bytes.size() >= c.fail_after) throw std::runtime_error("the disk is full");
    c.bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

// A lane's failure is thrown on the main thread where one thread would meet it: after
// the cells before it in the worksheet's order, the first in that order, and of the
// same kind. A failure of the main thread's own writing ends the lanes however full.
TEST(CellLanes, AFailureStopsThePassWhereOneThreadWouldMeetIt) {
  constexpr std::size_t kColumns = 5, kLanes = 3;
  const struct {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> failing;  // lane, column
    const char* thrown;                                        // nullptr: no failure
    bool out_of_memory = false;
  } cases[] = {
      {"none", {}, nullptr},
      {"a middle lane", {{1, 2}}, "lane 1 column 2"},
      {"the first lane in the first column", {{0, 0}}, "lane 0 column 0"},
      {"the last lane in the last column", {{2, 4}}, "lane 2 column 4"},
      {"two lanes: the first in order", {{0, 3}, {2, 1}}, "lane 2 column 1"},
      {"two lanes in one column: the first band's", {{0, 2}, {1, 2}}, "lane 0 column 2"},
      {"out of memory", {{1, 1}}, "", true},
  };
  for (const auto& c : cases)
    for (const bool own_band : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (own_band ? ", lane 0 the main thread's" : ""));
      std::vector<Failing> makers;
      for (std::size_t i = 0; i < kLanes; ++i) makers.push_back({i, std::nullopt, c.out_of_memory});
      for (const auto& [lane, column] : c.failing) makers[lane].fails_in = column;
      // What one thread writes up to the first failure in the worksheet's order.
      Collected one;
      std::string thrown_by_one;
      {
        Writer w = Writer::handing(&Collected::take, &one, 1u << 18);
        try {
          for (std::size_t col = 0; col < kColumns; ++col)
            for (const Failing& m : makers) m.column(w, col);
        } catch (const std::exception& e) {
          thrown_by_one = e.what();
        }
        w.flush();
      }
      Collected many;
      std::string thrown;
      {
        Writer w = Writer::handing(&Collected::take, &many, 1u << 18);
        try {
          EXPECT_TRUE(write_in_lanes(w, std::span(makers), kColumns, own_band));
        } catch (const std::bad_alloc&) {
          thrown = "";
          EXPECT_TRUE(c.out_of_memory) << "out of memory, not the failure";
        } catch (const std::exception& e) {
          thrown = e.what();
        }
        w.flush();
      }
      if (c.thrown == nullptr) {
        EXPECT_EQ(thrown_by_one, "");
        EXPECT_EQ(many.bytes.size(), kColumns * kLanes * kBytes) << "not all written";
      } else {
        EXPECT_EQ(thrown, c.thrown);
      }
      EXPECT_TRUE(many.bytes == one.bytes)
          << many.bytes.size() << " bytes, not " << one.bytes.size();
    }
  // The main thread's writing fails while the lanes wait with their blocks full: of
  // its own band's cells, or of another's.
  for (const std::size_t fail_after : {std::size_t{1000}, std::size_t{100000}})
    for (const bool own_band : {true, false}) {
      std::vector<Failing> makers;
      for (std::size_t i = 0; i < kLanes; ++i) makers.push_back({i, std::nullopt});
      Collected full{.bytes = {}, .fail_after = fail_after};
      Writer w = Writer::handing(&Collected::take, &full, 1u << 16);
      EXPECT_THROW((void)write_in_lanes(w, std::span(makers), 200, own_band), std::runtime_error);
    }
}

}  // namespace
}  // namespace keldy::worksheet
