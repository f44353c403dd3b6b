// The round trip of the built programs, `wq1dump --csv a.wq1 | keldy --csv - b.wq1`:
// every committed sample (of every mode, the fuzzer's corpus among them), converted in
// every mode and read back from wq1dump's CSV, gives every cell back: each label a label
// of the same text, each number the same value, with the same code page on both sides.
// And the strict check of what the options of the typing and the widths write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "worksheet/code_page.h"
#include "worksheet/decode.h"

#ifndef KELDY_SOURCE_DIR
#error "KELDY_SOURCE_DIR must name the top of the sources"
#endif

namespace keldy::testing {
namespace {
namespace fs = std::filesystem;
using worksheet::CellKind;

// A worksheet's cells: a label's bytes after "'", a number's value after "=".
std::map<std::pair<int, int>, std::string> cells_of(const std::string& bytes, std::string& why) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  if (!worksheet::decode(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
    why = err.what;
  std::map<std::pair<int, int>, std::string> cells;
  for (const worksheet::Cell& c : sheet.cells) {
    const double v = c.kind == CellKind::Integer ? c.integer : c.number;
    char value[64];
    std::snprintf(value, sizeof value, "=%.17g", v == 0 ? 0.0 : v);  // -0 is the value 0
    cells[{c.row, c.column}] = c.kind == CellKind::Label ? "'" + c.text : std::string(value);
  }
  return cells;
}

struct Sample {
  fs::path path;
  std::string text;  // the fuzzer's inputs begin with a byte of options, left out
};

std::vector<Sample> samples() {
  const fs::path top = KELDY_SOURCE_DIR;
  std::vector<Sample> all;
  const auto add_dir = [&](const fs::path& dir, bool options_byte) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() != ".json" && e.path().extension() != ".py" &&
          e.path().extension() != ".cells")
        paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
      std::string text = read_file(p);
      if (options_byte && !text.empty()) text.erase(0, 1);
      all.push_back({p, text});
    }
  };
  all.push_back({top / "examples/table.txt", read_file(top / "examples/table.txt")});
  all.push_back({top / "tests/readers/table.txt", read_file(top / "tests/readers/table.txt")});
  add_dir(top / "tests/readers/modes", false);
  add_dir(top / "tests/columns/data/aligned", false);
  add_dir(top / "fuzz/corpus", true);
  return all;
}

TEST(RoundTrip, EveryCellComesBackThroughWq1dumpsCsv) {
  const std::vector<Sample> all = samples();
  ASSERT_GT(all.size(), 40u);
  const std::vector<std::vector<std::string>> modes = {{}, {"-t"}, {"--csv"}, {"-d;"}, {"-a"}};
  int trips = 0;
  for (const Sample& s : all) {
    for (const auto& mode : modes) {
      // Code page 437 holds every byte; UTF-8 only a text that is UTF-8.
      for (const std::string page : {"utf-8", "437"}) {
        if (page == "utf-8" && !worksheet::valid_utf8(s.text)) continue;
        std::string line = s.path.filename().string() + " -c " + page;
        for (const std::string& m : mode) line += " " + m;
        SCOPED_TRACE(line);
        ScratchDir dir;
        write_file(dir.path() / "in.txt", s.text);
        std::vector<std::string> first = {"-q", "-c", page};
        first.insert(first.end(), mode.begin(), mode.end());
        first.insert(first.end(), {"in.txt", "a.wq1"});
        const RunResult a = run_keldy(first, dir.path());
        ASSERT_EQ(a.status, 0) << a.err;
        const RunResult csv = run_program({WQ1DUMP_BINARY, "--csv", "--codepage", page, "a.wq1"},
                                          dir.path(), {.stdout_to = dir.path() / "a.csv"});
        ASSERT_EQ(csv.status, 0) << csv.err;
        const RunResult b = run_keldy({"-q", "--csv", "-c", page, "-", "b.wq1"}, dir.path(),
                                      {.stdin_from = dir.path() / "a.csv"});
        ASSERT_EQ(b.status, 0) << b.err;
        std::string why_a, why_b;
        const auto want = cells_of(read_file(dir.path() / "a.wq1"), why_a);
        // The default mode cuts a long label of UTF-8 at 253 bytes, inside a character
        // maybe: no UTF-8 to write (code page 437 keeps its bytes).
        if (page == "utf-8" && std::any_of(want.begin(), want.end(), [](const auto& cell) {
              return cell.second[0] == '\'' && !worksheet::valid_utf8(cell.second);
            }))
          continue;
        const auto got = cells_of(read_file(dir.path() / "b.wq1"), why_b);
        EXPECT_EQ(why_a + why_b, "");
        // Cells of rows past the last a worksheet holds are in neither.
        EXPECT_EQ(got, want);
        ++trips;
      }
    }
  }
  EXPECT_GT(trips, 300);
}

// wq1dump's strict check passes what keldy writes with the options of the typing and
// the widths, and without them, in every mode; --records shows each width.
TEST(RoundTrip, Wq1dumpChecksWhatTheOptionsWrite) {
  const std::string text =
      "zip   n         pct  when       mount\n"
      "00501 1,234,567 3.5% 2024-01-15 /srv/backups/of/the/machine\n";
  const std::vector<std::vector<std::string>> options = {
      {}, {"-w"}, {"-n"}, {"-L", "1"}, {"--decimal-comma", "-n", "-w", "-L1-"}, {"-a", "-w", "-n"}};
  for (const auto& opts : options) {
    std::string line;
    for (const std::string& o : opts) line += o + " ";
    SCOPED_TRACE(line);
    ScratchDir dir;
    write_file(dir.path() / "in.txt", text);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.insert(args.end(), {"in.txt", "a.wq1"});
    ASSERT_EQ(run_keldy(args, dir.path()).status, 0);
    const RunResult check = run_program({WQ1DUMP_BINARY, "--check", "a.wq1"}, dir.path());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out + check.err, "");
    const RunResult records = run_program({WQ1DUMP_BINARY, "--records", "a.wq1"}, dir.path());
    const bool widths = std::find(opts.begin(), opts.end(), "-w") != opts.end();
    EXPECT_EQ(records.out.find("\tCOLW1\tcolumn 4, width 27\n") != std::string::npos, widths)
        << records.out;
  }
}

}  // namespace
}  // namespace keldy::testing
