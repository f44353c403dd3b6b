// The options that change what a cell's text becomes, end to end through the command
// line and the conversion: `--labels`, `--numbers`, `--decimal-comma` and `--widths`, in
// every mode and together, over the fake system. Each worksheet passes the strict check.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "columns/analysis.h"
#include "driver/run.h"
#include "run/exit_status.h"
#include "support/fake_system.h"
#include "support/texts.h"
#include "worksheet/decode.h"
#include "worksheet/format.h"
#include "worksheet/typing.h"

namespace keldy::driver {
namespace {

using columns::SplitMode;
using worksheet::CellKind;

struct Converted {
  int status = -1;
  std::string worksheet, err;
};

Converted keldy(std::vector<const char*> options, const std::string& text,
                SplitMode mode = SplitMode::Choose) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = text;
  std::vector<const char*> argv = {"keldy", "-q"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("in.txt");
  argv.push_back("out.wq1");
  Converted r;
  r.status = run(static_cast<int>(argv.size()), argv.data(), sys, mode);
  r.worksheet = sys.files["out.wq1"];
  r.err = sys.streams.err();
  return r;
}

worksheet::Sheet checked(const std::string& bytes) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  EXPECT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << err.what << " at " << err.offset;
  return sheet;
}

// A cell as shown here: "'text" for a label, "i:12" an integer, "n:3.5" a number, and
// the format after a slash where it is not the default.
std::string shown(const worksheet::Cell& c) {
  std::string s = c.kind == CellKind::Label     ? "'" + c.text
                  : c.kind == CellKind::Integer ? "i:" + std::to_string(c.integer)
                                                : "n:" + std::to_string(c.number);
  if (c.kind != CellKind::Label && c.format != 0xFF) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "/%02X", c.format);
    s += hex;
  }
  return s;
}

// Each row's cells, column by column, joined by spaces; a cell missing shows as `-`.
std::vector<std::string> rows(const worksheet::Sheet& sheet) {
  std::map<std::pair<int, int>, std::string> at;
  int last_row = -1, last_col = -1;
  for (const auto& c : sheet.cells) {
    at[{c.row, c.column}] = shown(c);
    last_row = std::max<int>(last_row, c.row);
    last_col = std::max<int>(last_col, c.column);
  }
  std::vector<std::string> out;
  for (int r = 0; r <= last_row; ++r) {
    std::string line;
    for (int c = 0; c <= last_col; ++c) {
      const auto it = at.find({r, c});
      line += (c != 0 ? " " : "") + (it == at.end() ? std::string("-") : it->second);
    }
    out.push_back(line);
  }
  return out;
}

// The records after the cells that keldy writes as COLW1: column and width.
std::vector<std::pair<int, int>> column_widths(const std::string& bytes) {
  std::vector<std::pair<int, int>> widths;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned opcode = b(0) | b(1) << 8u, length = b(2) | b(3) << 8u;
    if (opcode == worksheet::kColumnWidthOpcode) widths.emplace_back(b(4) | b(5) << 8u, b(6));
    if (opcode == worksheet::kEndOpcode) break;
    at += 4 + length;
  }
  return widths;
}

// One table in each mode's form; the aligned one as a command prints it.
struct Form {
  const char* name;
  std::vector<const char*> options;
  std::string text;
};
std::vector<Form> forms_of(const std::vector<std::vector<std::string>>& table) {
  std::vector<std::size_t> widths;
  for (const auto& row : table)
    for (std::size_t j = 0; j < row.size(); ++j) {
      widths.resize(std::max(widths.size(), j + 1));
      widths[j] = std::max(widths[j], row[j].size());
    }
  std::string words, tabs, csv, aligned;
  for (const auto& row : table) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      const std::string sep = j == 0 ? "" : " ";
      words += sep + row[j];
      tabs += (j == 0 ? "" : "\t") + row[j];
      csv += (j == 0 ? "" : ";") + ("\"" + row[j] + "\"");
      aligned += sep + row[j];
      if (j + 1 < row.size()) aligned += std::string(widths[j] - row[j].size(), ' ');
    }
    words += "\n";
    tabs += "\n";
    csv += "\n";
    aligned += "\n";
  }
  return {{"words", {}, words},
          {"tabs", {"-t"}, tabs},
          {"csv", {"--csv", "-d;"}, csv},
          {"aligned", {"-a"}, aligned}};
}

// Rows of the default mode past the text's last line feed: its empty label there.
std::vector<std::string> without_last_empty(std::vector<std::string> r) {
  if (!r.empty() && r.back().starts_with("' ")) r.pop_back();
  if (!r.empty() && r.back() == "'") r.pop_back();
  return r;
}

const std::vector<std::vector<std::string>> kIdentifiers = {
    {"zip", "version", "umask", "phone", "count"},
    {"00501", "4.10", "0022", "+441234567890", "7"},
    {"02134", "2.0", "0077", "-5", "8"},
};

TEST(Values, AWrongListOrADecimalCommaAtCommasIsTheUsage) {
  const struct {
    std::vector<const char*> options;
    std::string error;
  } cases[] = {
      {{"-L", "x"}, "keldy: invalid column list 'x'\n"},
      {{"--labels=2-1", "-n"}, "keldy: invalid column list '2-1'\n"},
      {{"--csv", "--decimal-comma"},
       "keldy: --decimal-comma needs a delimiter other than the comma\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Converted r = keldy(c.options, "1 2\n");
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.err, c.error + testing::texts::kUsage);
    EXPECT_EQ(r.worksheet, "");
  }
}

TEST(Values, LabelsKeepTheirColumnsAsWrittenInEveryMode) {
  for (const Form& form : forms_of(kIdentifiers)) {
    SCOPED_TRACE(form.name);
    std::vector<const char*> options = form.options;
    options.insert(options.end(), {"-L", "1-2,4"});
    const Converted r = keldy(options, form.text);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_EQ(without_last_empty(rows(checked(r.worksheet))),
              (std::vector<std::string>{"'zip 'version 'umask 'phone 'count",
                                        "'00501 '4.10 i:22 '+441234567890 i:7",
                                        "'02134 '2.0 i:77 '-5 i:8"}));
    // Every column: nothing is read as a number. The same in both splits.
    options.back() = "1-";
    for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
      const Converted all = keldy(options, form.text, mode);
      EXPECT_EQ(without_last_empty(rows(checked(all.worksheet))),
                (std::vector<std::string>{"'zip 'version 'umask 'phone 'count",
                                          "'00501 '4.10 '0022 '+441234567890 '7",
                                          "'02134 '2.0 '0077 '-5 '8"}));
    }
  }
}

// A column past the text's last names nothing; a label column keeps a field's inner
// spaces and quotes as the mode reads them, and cuts a long one as every label is cut.
TEST(Values, LabelsFollowTheModesOwnRules) {
  const Converted csv = keldy({"--csv", "--labels=2,9"}, " 1 ,  \" 2 \" x ,3\n");
  EXPECT_EQ(rows(checked(csv.worksheet)), (std::vector<std::string>{"i:1 ' 2  x i:3"}));
  // A number word longer than 255 characters is still one word, its label the word as
  // written (leading zeros, a sign, a fraction past what its value keeps), cut to 253
  // as any label; the words after it keep their columns. The same from the kept rows
  // and from the column files, and with a code page.
  const std::string integer = "00" + std::string(298, '7');
  const std::string fraction = "-0" + std::string(260, '1') + "." + std::string(1200, '5') + "9";
  const std::string text = "1 12.50 3\nx " + integer + " y\nz " + fraction + " 8\n";
  const struct {
    std::vector<const char*> options;
    std::string first, last;  // the first row, and the last column of the others
  } cases[] = {
      {{"-L2"}, "i:1 '12.50 i:3", "i:8"},
      {{"-L2", "-c", "437"}, "i:1 '12.50 i:3", "i:8"},
      {{"-L2-", "-w"}, "i:1 '12.50 '3", "'8"},
  };
  for (const auto& c : cases)
    for (const SplitMode mode : {SplitMode::Choose, SplitMode::InMemory, SplitMode::DiskAccess}) {
      SCOPED_TRACE(std::string(c.options[0]) + " " + std::to_string(c.options.size()) + " " +
                   std::to_string(static_cast<int>(mode)));
      const Converted words = keldy(c.options, text, mode);
      ASSERT_EQ(words.status, EXIT_DONE) << words.err;
      const std::vector<std::string> got = rows(checked(words.worksheet));
      ASSERT_GE(got.size(), 3u);
      EXPECT_EQ(got[0], c.first);
      EXPECT_EQ(got[1], "'x '" + integer.substr(0, 253) + " 'y");
      EXPECT_EQ(got[2], "'z '" + fraction.substr(0, 253) + " " + c.last);
    }
}

// `="..."` in --csv is the label of the quotes' text, whatever any option reads it as;
// without quoting the `=` and the quotes are the field's own bytes.
TEST(Values, CsvReadsTextWrittenAsText) {
  const std::string text = "=\"00501\",=\"4.10\", =\"1,234\" ,=5,=\"a\"\"b\"\n";
  for (const std::vector<const char*>& options :
       {std::vector<const char*>{"--csv"}, {"--csv", "-n"}, {"--csv", "-n", "-w", "-c", "437"}}) {
    EXPECT_EQ(rows(checked(keldy(options, text).worksheet)),
              (std::vector<std::string>{"'00501 '4.10 '1,234 '=5 'a\"b"}));
  }
  EXPECT_EQ(rows(checked(keldy({"-d,"}, text).worksheet)),
            (std::vector<std::string>{"'=\"00501\" '=\"4.10\" '=\"1 '234\" '=5 '=\"a\"\"b\""}));
}

TEST(Values, NumbersAsPeopleWriteThemInEveryMode) {
  const std::vector<std::vector<std::string>> table = {
      {"n", "pct", "money", "date", "time", "id"},
      {"1,234,567", "3.5%", "$5.00", "2024-01-15", "12:30", "00501"},
      {"-1,234.50", "-12%", "-$1,234.50", "1900-03-01", "10:23:05", "02134"},
  };
  for (const Form& form : forms_of(table)) {
    SCOPED_TRACE(form.name);
    std::vector<const char*> options = form.options;
    options.insert(options.end(), {"-n", "-L6"});
    const Converted r = keldy(options, form.text);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_EQ(without_last_empty(rows(checked(r.worksheet))),
              (std::vector<std::string>{
                  "'n 'pct 'money 'date 'time 'id",
                  "n:1234567.000000/C0 n:0.035000/B1 n:5.000000/A2 n:45306.000000/F9 "
                  "n:0.520833/FC '00501",
                  "n:-1234.500000/C2 n:-0.120000/B0 n:-1234.500000/A2 n:61.000000/F9 "
                  "n:0.432697/FB '02134"}));
  }
}

TEST(Values, TheDecimalCommaInEveryModeButAtCommas) {
  const std::vector<std::vector<std::string>> table = {
      {"3,5", "1.234,5", "1.234", "-0,25", "1.5", "7"}};
  for (const Form& form : forms_of(table)) {
    SCOPED_TRACE(form.name);
    std::vector<const char*> options = form.options;
    options.push_back("--decimal-comma");
    const Converted r = keldy(options, form.text);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    EXPECT_EQ(without_last_empty(rows(checked(r.worksheet))),
              (std::vector<std::string>{"n:3.500000 n:1234.500000 i:1234 n:-0.250000 '1.5 i:7"}));
  }
  // With --numbers the other forms follow the decimal comma.
  EXPECT_EQ(rows(checked(keldy({"-n", "--decimal-comma"}, "3,5% -$1.234,50 1.234,5").worksheet)),
            (std::vector<std::string>{"n:0.035000/B1 n:-1234.500000/A2 n:1234.500000/C1"}));
}

TEST(Values, WidthsComeAfterTheCellsForColumnsWiderThanTheDefault) {
  const std::string long_label(70, 'x');
  const std::vector<std::vector<std::string>> table = {
      {"mount", "type", "name", "note", "value", "count"},
      {"model_tools_un", "tmpfs", "Zo\xC3\xAB-Zo\xC3\xAB-Zo\xC3\xAB-Zo\xC3\xAB", long_label,
       "1234567.1234567", "12345678901234"},
      {"a", "b", "c", "d", "e", "f"},
  };
  for (const Form& form : forms_of(table)) {
    SCOPED_TRACE(form.name);
    std::vector<const char*> options = form.options;
    const Converted plain = keldy(options, form.text);
    options.push_back("-w");
    const Converted r = keldy(options, form.text);
    ASSERT_EQ(r.status, EXIT_DONE) << r.err;
    // Characters, not bytes; a number as the general format shows it; at most 60.
    // 14 characters are no wider than a reader's default.
    EXPECT_EQ(column_widths(r.worksheet),
              (std::vector<std::pair<int, int>>{{2, 15}, {3, 60}, {4, 15}}));
    // The cells are those of the run without the option.
    EXPECT_EQ(rows(checked(r.worksheet)), rows(checked(plain.worksheet)));
  }
  // In a code page a character is a byte.
  const Converted cp =
      keldy({"-w", "-c", "437", "-t"}, "Zo\xC3\xAB-Zo\xC3\xAB-Zo\xC3\xAB-Zo\xC3\xAB\n");
  EXPECT_EQ(column_widths(cp.worksheet), (std::vector<std::pair<int, int>>{{0, 15}}));
  // A worksheet of one cell: its two records after it, then the widths.
  const Converted one = keldy({"-w"}, long_label);
  EXPECT_EQ(column_widths(one.worksheet), (std::vector<std::pair<int, int>>{{0, 60}}));
  checked(one.worksheet);
}

// The options together change only the cells they name; a text without any cell they
// change is the same worksheet, byte for byte, as without them (the widths aside).
TEST(Values, OptionsLeaveEveryOtherCellAsItWas) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += std::to_string(i * 37 - 5000) + " " + std::to_string(i) + "." + std::to_string(i % 7) +
            " w" + std::to_string(i) + " " + (i % 100 == 0 ? std::string(260 + i % 3, 'q') : "") +
            (i % 250 == 0 ? " 1" + std::string(300, '0') : "") + " -" + (i % 3 ? "\t5" : ".5") +
            "\n";
  }
  for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
    const Converted plain = keldy({}, text, mode);
    EXPECT_TRUE(keldy({"-n"}, text, mode).worksheet == plain.worksheet);
    const Converted widths = keldy({"-w", "-n", "-L", "300"}, text, mode);
    std::string cut = widths.worksheet;
    // The COLW1 records stand just before END, 7 bytes each.
    const std::size_t n = column_widths(cut).size();
    ASSERT_GT(n, 0u);
    cut.erase(cut.size() - 8 - 7 * n, 7 * n);
    EXPECT_TRUE(cut == plain.worksheet);
    checked(widths.worksheet);
  }
}

}  // namespace
}  // namespace keldy::driver
