// Runs of the built keldy in its field modes and with a code page: the refused values
// and combinations, one table in every form, the real samples, and the warnings that
// come at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "support/texts.h"

#ifndef KELDY_MODES_DATA
#error "KELDY_MODES_DATA must name the directory of the samples of the modes"
#endif

namespace keldy::testing {
namespace {
namespace fs = std::filesystem;

std::string line_of(const std::vector<std::string>& args) {
  std::string line = "keldy";
  for (const std::string& a : args) line += " " + a;
  return line;
}

// The report without its times, which differ from run to run.
std::string without_times(const std::string& out) {
  static const std::regex times("This operation took .*\nAverage number .*\n");
  return std::regex_replace(out, times, "");
}

TEST(Modes, BadValuesAndCombinationsAreRefusedBeforeAnyWork) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-d", " ", "data.txt", "s.wq1"}, "keldy: invalid delimiter ' '\n"},
      {{"-d", "\"", "data.txt", "s.wq1"}, "keldy: invalid delimiter '\"'\n"},
      {{"--delimiter=", "data.txt", "s.wq1"}, "keldy: invalid delimiter ''\n"},
      {{"--delimiter=;;", "data.txt", "s.wq1"}, "keldy: invalid delimiter ';;'\n"},
      {{"--csv", "-d", "\r", "data.txt", "s.wq1"}, "keldy: invalid delimiter '\r'\n"},
      {{"-c", "x", "data.txt", "s.wq1"},
       "keldy: unknown code page 'x' (437, 850, 1252 or utf-8)\n"},
      {{"data.txt", "s.wq1", "--codepage=utf-16"},
       "keldy: unknown code page 'utf-16' (437, 850, 1252 or utf-8)\n"},
      {{"-a", "--csv", "data.txt", "s.wq1"},
       "keldy: --aligned cannot be combined with a delimiter\n"},
      {{"-t", "data.txt", "-a", "s.wq1"}, "keldy: --aligned cannot be combined with a delimiter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(line_of(c.args));
    ScratchDir dir;
    write_file(dir.path() / "data.txt", "a,b\n1,2\n");
    const RunResult r = run_keldy(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + texts::kUsage);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.txt"});
  }
}

// The same cells as words, tab-, semicolon- and comma-separated (quoted where a cell
// holds the comma or a quote), and quoted TSV: one worksheet and one report.
TEST(Modes, OneTableInEveryFormIsOneWorksheetAndOneReport) {
  const std::string words =
      "item qty price note\r\napple 12 0.50 a,b\r\npear -7 40000 say\"hi\"\r\nplum 3.5\r\n";
  const struct {
    std::vector<std::string> options;
    std::string text;
  } forms[] = {
      {{"-t"},
       "item\tqty\tprice\tnote\r\napple\t12\t0.50\ta,b\r\npear\t-7\t40000\tsay\"hi\"\r\n"
       "plum\t3.5\r\n"},
      {{"-d", ";"}, "item;qty;price;note\napple;12;0.50;a,b\npear;-7;40000;say\"hi\"\nplum;3.5\n"},
      {{"--csv"},
       "item,qty,price,note\napple,12,0.50,\"a,b\"\n\"pear\",\"-7\",40000,"
       "\"say\"\"hi\"\"\"\nplum,3.5\n"},
      {{"--csv", "--tabs"},
       "item\tqty\t\"price\"\tnote\napple\t12\t0.50\t\"a,b\"\npear\t-7\t40000\tsay\"hi\"\n"
       "plum\t\"3.5\"\n"},
      {{"-c", "437"}, words},
      {{"--csv", "-c", "1252"},
       "item,qty,price,note\napple,12,0.50,\"a,b\"\npear,-7,40000,"
       "\"say\"\"hi\"\"\"\nplum,3.5\n"},
  };
  ScratchDir plain;
  write_file(plain.path() / "t.txt", words);
  const RunResult base = run_keldy({"t.txt", "s.wq1"}, plain.path());
  ASSERT_EQ(base.status, 0) << base.err;
  const std::string words_sheet = read_file(plain.path() / "s.wq1");
  // The default mode reads an empty word, an empty label, after the last line feed,
  // where the field modes read no record: their worksheets are compared among themselves.
  std::string fields_sheet;
  for (const auto& form : forms) {
    std::vector<std::string> args = form.options;
    args.insert(args.end(), {"t.txt", "s.wq1"});
    SCOPED_TRACE(line_of(args));
    ScratchDir dir;
    write_file(dir.path() / "t.txt", form.text);
    const RunResult r = run_keldy(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, base.err);
    EXPECT_EQ(without_times(r.out), without_times(base.out));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"s.wq1", "t.txt"}));
    const std::string sheet = read_file(dir.path() / "s.wq1");
    if (form.options.front() == "-c") {
      EXPECT_TRUE(sheet == words_sheet);
    } else {
      if (fields_sheet.empty()) fields_sheet = sheet;
      EXPECT_TRUE(sheet == fields_sheet);
    }
  }
  EXPECT_FALSE(fields_sheet.empty());
}

// What a run lost is told once, at the end, on standard error, -q or not.
TEST(Modes, WarningsOfLostTextComeAtTheEnd) {
  const std::string long_label(300, 'L');
  const struct {
    std::vector<std::string> options;
    std::string text, warnings;
  } cases[] = {
      {{"--csv"}, "a,\"b\nc,d\n", "Warning: the quote opened on line 1 is never closed\n"},
      {{"--csv", "-q"}, "a\n\n\"b,c\nd\n", "Warning: the quote opened on line 3 is never closed\n"},
      {{"-t"},
       long_label + "\t" + long_label + "\tx\n",
       "Warning: 2 labels were cut to 253 bytes\n"},
      {{"-c", "437", "-q"},
       "\xE2\x82\xAC \xE2\x82\xAC\xE2\x82\xAC caf\xC3\xA9\n",
       "Warning: 3 characters are not in code page 437 and were written as '?'\n"},
      {{"--csv", "-c", "850"},
       "\"\xE2\x82\xAC" + long_label + "\n",
       "Warning: the quote opened on line 1 is never closed\n"
       "Warning: 1 label was cut to 253 bytes\n"
       "Warning: 1 character is not in code page 850 and was written as '?'\n"},
      // no edge that most lines share: words split at spaces, said before the others
      {{"-a", "-c", "437"},
       "acl 2.3.1-3\nadduser 3.134\ncaf\xC3\xA9-utils 1.0-\xE2\x82\xAC " + long_label + "\n",
       "Warning: no aligned columns were found; words are split at spaces\n"
       "Warning: 1 label was cut to 253 bytes\n"
       "Warning: 1 character is not in code page 437 and was written as '?'\n"},
      {{"-a"}, "Name   Size\nx        12\n", ""},  // aligned: nothing to say
      // the default mode cuts long words as it always has, without a warning
      {{}, long_label + "\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"t.txt", "s.wq1"});
    SCOPED_TRACE(line_of(args));
    ScratchDir dir;
    write_file(dir.path() / "t.txt", c.text);
    const RunResult r = run_keldy(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.warnings)) << r.err;
    if (c.warnings.empty()) {
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    }
    const bool quiet = c.options.size() > 1 && c.options.back() == "-q";
    if (quiet) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The real samples, each in its mode: converted, with nothing left behind. Their cells
// are checked in the readers that open them (tests/readers/check).
TEST(Modes, RealSamplesConvert) {
  const struct {
    std::vector<std::string> options;
    const char* sample;
  } cases[] = {
      {{"-t"}, "zone.tsv"},
      {{"--tabs"}, "du.tsv"},
      {{"--csv"}, "quotes.csv"},
      {{"--csv", "-d;"}, "prices.ssv"},
      {{"-c", "437"}, "names.txt"},
      {{}, "names.txt"},
      {{"-a"}, "../../columns/data/aligned/ps_aux.txt"},
      {{"--aligned"}, "../../columns/data/aligned/lsblk_tree.txt"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    const std::string name = fs::path(c.sample).filename().string();
    args.insert(args.end(), {name, "s.wq1"});
    SCOPED_TRACE(line_of(args));
    ScratchDir dir;
    fs::copy_file(fs::path(KELDY_MODES_DATA) / c.sample, dir.path() / name);
    const RunResult r = run_keldy(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want{name, "s.wq1"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(dir.path()), want);
  }
}

// A text with old Mac line ends, a carriage return alone, is read in the field modes
// and the aligned mode as its LF form is: the same worksheet and report. A CR inside
// quotes ends a line of the field, as a LF would.
TEST(Modes, OldMacLineEndsAreLineEndsInTheFieldAndAlignedModes) {
  const auto old_mac = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
  };
  const struct {
    std::vector<std::string> options;
    std::string text;
  } cases[] = {
      {{"--csv"}, "name,qty\n\"two\nlines\",12\nplum,3.5\n"},
      {{"-t"}, "name\tqty\napple\t12\n"},
      {{"-a"}, read_file(fs::path(KELDY_MODES_DATA) / "../../columns/data/aligned/df_h.txt")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"t.txt", "s.wq1"});
    SCOPED_TRACE(line_of(args));
    ScratchDir lf, cr;
    write_file(lf.path() / "t.txt", c.text);
    write_file(cr.path() / "t.txt", old_mac(c.text));
    const RunResult want = run_keldy(args, lf.path());
    const RunResult got = run_keldy(args, cr.path());
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(without_times(got.out), without_times(want.out));
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(read_file(cr.path() / "s.wq1") == read_file(lf.path() / "s.wq1"));
  }
}

// A CSV or TSV given without a mode option converts as words, as it always has, and
// says once, last on standard error, which option reads its fields; -q keeps it.
TEST(Modes, ACsvOrTsvReadAsWordsGetsANote) {
  const std::string text = "name, qty\napple, 12\n";
  ScratchDir plain;
  write_file(plain.path() / "t.txt", text);
  const RunResult words = run_keldy({"t.txt", "s.wq1"}, plain.path());
  ASSERT_EQ(words.status, 0) << words.err;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"data.csv", "s.wq1"},
       "Note: data.csv was read as space-separated words; --csv reads its fields\n"},
      {{"-q", "T.TSV", "s.wq1"},
       "Note: T.TSV was read as space-separated words; -t reads its fields\n"},
      {{"--csv", "data.csv", "s.wq1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(line_of(c.args));
    ScratchDir dir;
    const std::string& name = c.args[c.args.size() - 2];
    write_file(dir.path() / name, text);
    const RunResult r = run_keldy(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.args.front() == "-q") {
      EXPECT_EQ(r.out, "");
    } else if (c.args.front() != "--csv") {
      EXPECT_EQ(without_times(r.out), without_times(words.out));
      EXPECT_TRUE(read_file(dir.path() / "s.wq1") == read_file(plain.path() / "s.wq1"));
    }
  }
}

}  // namespace
}  // namespace keldy::testing
