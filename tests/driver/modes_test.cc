// The field modes end to end through the conversion: the record splitter's cases (made
// from Python's csv module) as the cells of a worksheet, typed by a reference of the
// typing rule written here; the same table in every form as one worksheet and one
// report; and the labels in a code page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "columns/analysis.h"
#include "columns/delimited.h"
#include "driver/run.h"
#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "worksheet/code_page.h"
#include "worksheet/decode.h"

namespace keldy::driver {
namespace {

using namespace std::literals;
using columns::Layout;
using columns::SplitMode;
using worksheet::CellKind;

struct Case {
  std::string_view name;
  char delimiter;
  bool quoted;
  std::string_view raw;
  std::string_view expected;
};

constexpr Case kCases[] = {
#include "columns/delimited_cases.inc"
};

struct Outcome {
  std::string out, err, worksheet;
  std::string both;  ///< both streams as one file takes them
  std::int16_t end_row = 0, end_col = 0;
};

Outcome convert_text(const std::string& text, const Conversion& conversion,
                     SplitMode mode = SplitMode::Choose, std::size_t read_size = 4096) {
  testing::FakeSystem sys;
  sys.read_size = read_size;
  sys.files["in.txt"] = text;
  Outcome r;
  RunState run;
  Scratch scratch(sys);
  try {
    convert("in.txt", "out.wq1", run, scratch, sys, mode, conversion);
  } catch (const Stopped& s) {
    ADD_FAILURE() << s.text;
  }
  r.out = sys.streams.out();
  r.err = sys.streams.err();
  r.both = sys.streams.transcript();
  r.worksheet = sys.files["out.wq1"];
  r.end_row = run.end_row;
  r.end_col = run.end_col;
  return r;
}

worksheet::Sheet decoded(const std::string& bytes) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  EXPECT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << err.what << " at " << err.offset;
  return sheet;
}

// A cell as the tests compare it.
using Place = std::pair<int, int>;  // row, column
struct Value {
  CellKind kind;
  double number;  // integer and number cells
  std::string text;
  bool operator==(const Value&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Value& v) {
  if (v.kind == CellKind::Label) return o << "label '" << v.text << "'";
  return o << (v.kind == CellKind::Integer ? "integer " : "number ") << v.number;
}

std::map<Place, Value> cells_of(const worksheet::Sheet& sheet) {
  std::map<Place, Value> cells;
  for (const worksheet::Cell& c : sheet.cells) {
    const double n = c.kind == CellKind::Integer ? c.integer : c.number;
    cells[{c.row, c.column}] = {c.kind, c.kind == CellKind::Label ? 0 : n, c.text};
  }
  return cells;
}

// The typing rule, written out on its own: white space, one sign, digits with at most
// one full stop, a digit among them; a whole number in -32768..32767 is an integer.
Value typed(const std::string& text) {
  static const std::regex number(R"(^[ \t\n\v\f\r]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$)");
  if (text.size() <= 253 && std::regex_match(text, number)) {
    const double v = std::strtod(text.c_str(), nullptr);
    const bool whole = text.find('.') == std::string::npos;
    if (whole && v >= -32768 && v <= 32767) return {CellKind::Integer, v, ""};
    return {CellKind::Number, v, ""};
  }
  return {CellKind::Label, 0, std::string(worksheet::encode_label(text, {}).text())};
}

// "\xHH" back to its byte.
std::string unshown(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The cells the listing of a case says, as the worksheet must hold them: rows and
// columns beyond the worksheet's left out.
std::map<Place, Value> expected_cells(std::string_view listing) {
  static const std::regex line(R"(^(\d+):(\d+)(q?)=(.*?)(\.\.\.\((\d+)\))?(#(.*))?$)");
  std::map<Place, Value> cells;
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = listing.find('\n', at);
    const std::string l(listing.substr(at, end - at));
    at = end + 1;
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;  // "records", "open quote"
    const int row = std::stoi(m[1]), col = std::stoi(m[2]);
    if (row > kMaxRow || col > kMaxCol) continue;
    const std::string text = unshown(m[4].str());
    Value v;
    if (m[7].matched) {  // a long number: its short form gives the value
      const std::string form = m[8].str();
      const double n = std::strtod(form.c_str(), nullptr);
      const bool whole = form.find('.') == std::string::npos;
      if (!std::isfinite(n)) {
        v = {CellKind::Label, 0, text.substr(0, 253)};
      } else if (whole && n >= -32768 && n <= 32767) {
        v = {CellKind::Integer, n, ""};
      } else {
        v = {CellKind::Number, n, ""};
      }
    } else if (m[5].matched) {  // a long label: its first bytes, cut
      v = {CellKind::Label, 0, std::string(worksheet::encode_label(text, {}).text())};
    } else {
      v = typed(text);
    }
    cells[{row, col}] = v;
  }
  return cells;
}

Conversion fields(char delimiter, bool quoted) {
  Conversion c;
  c.layout.kind = Layout::Kind::Fields;
  c.layout.dialect = {delimiter, quoted};
  return c;
}

// Every case of the splitter's table, through both splits and cut into small reads:
// each field that makes a cell is that cell, typed, at its record's row and its
// column, and no other cell is written.
TEST(FieldModes, EachFieldOfThePythonCasesIsItsCell) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    const auto want = expected_cells(c.expected);
    for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
      const Outcome r = convert_text(std::string(c.raw), fields(c.delimiter, c.quoted), mode, 5);
      EXPECT_EQ(cells_of(decoded(r.worksheet)), want);
      EXPECT_EQ(r.err.find("never closed") != std::string::npos,
                c.expected.find("open quote on line") != std::string_view::npos)
          << r.err;
    }
  }
}

// A table whose cells hold no space, written as words, as tab-, comma- and
// semicolon-separated fields, and as quoted CSV, with DOS or old Mac line ends: one
// worksheet, one report, one set of warnings, the clamps of rows and columns included.
TEST(FieldModes, TheSameTableInEveryFormIsTheSameWorksheet) {
  std::vector<std::vector<std::string>> table;
  for (int i = 0; i < 8200; ++i) {
    std::vector<std::string> row;
    const int n = i == 17 ? 300 : 1 + i % 5;
    for (int j = 0; j < n; ++j) {
      const int k = (i * 7 + j * 13) % 9;
      row.push_back(k < 3   ? std::to_string(i * 31 - j * 1000)
                    : k < 5 ? std::to_string(i) + "." + std::to_string(j)
                    : k < 8 ? "w" + std::to_string(i + j) + (k == 7 ? "\"q" : "")
                            : std::string(1 + j % 200, 'z'));
    }
    table.push_back(row);
  }
  const auto written = [&](char sep, bool quote_all, const char* line_end = "\r\n") {
    std::string text;
    for (const auto& row : table) {
      for (std::size_t j = 0; j < row.size(); ++j) {
        if (j != 0) text += sep;
        if (!quote_all) {
          text += row[j];
          continue;
        }
        text += '"';
        for (const char ch : row[j]) text += ch == '"' ? "\"\"" : std::string(1, ch);
        text += '"';
      }
      text += line_end;
    }
    return text;
  };
  const Outcome words = convert_text(written(' ', false), {});
  ASSERT_EQ(words.end_row, kMaxRow);
  ASSERT_EQ(words.end_col, kMaxCol);
  const struct {
    const char* name;
    std::string text;
    Conversion conversion;
  } forms[] = {
      {"tabs", written('\t', false), fields('\t', false)},
      {"semicolons", written(';', false), fields(';', false)},
      {"quoted commas", written(',', true), fields(',', true)},
      {"quoted tabs", written('\t', true), fields('\t', true)},
      {"tabs, old Mac line ends", written('\t', false, "\r"), fields('\t', false)},
      {"quoted commas, old Mac line ends", written(',', true, "\r"), fields(',', true)},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    for (const SplitMode mode : {SplitMode::Choose, SplitMode::InMemory, SplitMode::DiskAccess}) {
      const Outcome r = convert_text(form.text, form.conversion, mode);
      EXPECT_TRUE(r.worksheet == words.worksheet);
      EXPECT_EQ(r.out, words.out);
      if (mode == SplitMode::Choose) {
        EXPECT_EQ(r.err, words.err);
      }
    }
  }
}

// Long cells of the field modes: a number of any length is one cell of its value, and
// one beyond a double's range a label; labels are cut at 253 bytes, never inside a
// character, with one warning that counts them; line feeds and spaces inside quotes
// stay in the label.
TEST(FieldModes, LongCellsAndLabelsThatHoldLineFeeds) {
  const std::string e_acute = "\xC3\xA9";
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += e_acute;  // 400 bytes, 200 characters
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string huge = std::string(400, '9');
  const std::string text = std::string(300, '0') + "42," + "-" + std::string(280, '0') + ".5,\"" +
                           tiny + "\"," + huge + "\n" + "\"a\nb\",\"  x  \"," + accented + "," +
                           std::string(1500, 'y') + "\n";
  const Outcome r = convert_text(text, fields(',', true), SplitMode::DiskAccess, 100);
  const auto cells = cells_of(decoded(r.worksheet));
  const std::map<Place, Value> want{
      {{0, 0}, {CellKind::Integer, 42, ""}},
      {{0, 1}, {CellKind::Number, -0.5, ""}},
      {{0, 2}, {CellKind::Number, 0, ""}},
      {{0, 3}, {CellKind::Label, 0, std::string(253, '9')}},
      {{1, 0}, {CellKind::Label, 0, "a\nb"}},
      {{1, 1}, {CellKind::Label, 0, "  x  "}},
      {{1, 2}, {CellKind::Label, 0, accented.substr(0, 252)}},
      {{1, 3}, {CellKind::Label, 0, std::string(253, 'y')}},
  };
  EXPECT_EQ(cells, want);
  EXPECT_TRUE(
      r.err.ends_with("This could take some time.\n"
                      "Warning: 3 labels were cut to 253 bytes\n"))
      << r.err;
}

// The code page: labels of every mode in it, a character it lacks as '?', counted in
// one warning; in the default mode no warning of cut labels, as without a code page.
TEST(FieldModes, LabelsInACodePageInEveryMode) {
  Conversion cp437 = fields('\t', false);
  cp437.coding = *worksheet::parse_coding("437");
  const std::string text =
      "Zo\xC3\xAB\t\xE2\x82\xAC"
      "5\t3,5\n";  // Zoë, €5, a decimal comma
  const Outcome r = convert_text(text, cp437);
  EXPECT_EQ(cells_of(decoded(r.worksheet)), (std::map<Place, Value>{
                                                {{0, 0}, {CellKind::Label, 0, "Zo\x89"}},
                                                {{0, 1}, {CellKind::Label, 0, "?5"}},
                                                {{0, 2}, {CellKind::Label, 0, "3,5"}},
                                            }));
  EXPECT_EQ(r.err, "Warning: 1 character is not in code page 437 and was written as '?'\n");

  Conversion words;
  words.coding = cp437.coding;
  const std::string long_word(300, 'x');
  const Outcome w = convert_text("Zo\xC3\xAB \xE2\x82\xAC 7 " + long_word, words);
  EXPECT_EQ(cells_of(decoded(w.worksheet)),
            (std::map<Place, Value>{
                {{0, 0}, {CellKind::Label, 0, "Zo\x89"}},
                {{0, 1}, {CellKind::Label, 0, "?"}},
                {{0, 2}, {CellKind::Integer, 7, ""}},
                {{0, 3}, {CellKind::Label, 0, long_word.substr(0, 253)}},
                {{0, 4}, {CellKind::Label, 0, long_word.substr(0, 44)}},
            }));
  EXPECT_TRUE(
      w.err.ends_with("This could take some time.\n"
                      "Warning: 1 character is not in code page 437 and was written as '?'\n"))
      << w.err;
  // UTF-8, the default coding, is the default mode as it always was.
  Conversion utf8;
  utf8.coding = *worksheet::parse_coding("utf-8");
  const std::string plain = "Zo\xC3\xAB 1.5 " + long_word + "\n";
  EXPECT_TRUE(convert_text(plain, utf8).worksheet == convert_text(plain, {}).worksheet);
}

// An aligned table with old Mac line ends is the worksheet of its LF form, whichever
// split reads it and wherever the reads cut it; the default mode drops the returns as
// it always has, so that such a text is one line there.
TEST(AlignedMode, OldMacLineEndsAreLineEnds) {
  const std::string lines[] = {
      "Filesystem      Size  Used Avail Use% Mounted on",
      "udev            3.9G     0  3.9G   0% /dev",
      "/dev/sda1        98G   41G   52G  44% /",
      "tmpfs           796M  1.2M  795M   1% /run/user/1000",
  };
  const auto joined = [&](const char* end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
  };
  Conversion aligned;
  aligned.layout.kind = Layout::Kind::Aligned;
  const Outcome lf = convert_text(joined("\n"), aligned);
  ASSERT_EQ(lf.end_row, 4);
  ASSERT_EQ(lf.end_col, 5);
  for (const SplitMode mode : {SplitMode::InMemory, SplitMode::DiskAccess}) {
    for (const std::size_t read_size : {1u, 5u, 4096u}) {
      SCOPED_TRACE(std::to_string(read_size) +
                   (mode == SplitMode::InMemory ? ", in memory" : ", on disk"));
      const Outcome cr = convert_text(joined("\r"), aligned, mode, read_size);
      EXPECT_TRUE(cr.worksheet == lf.worksheet);
      EXPECT_EQ(cr.out, lf.out);
    }
  }
  const Outcome words = convert_text("a b\rc d\r", {});
  EXPECT_EQ(cells_of(decoded(words.worksheet)), (std::map<Place, Value>{
                                                    {{0, 0}, {CellKind::Label, 0, "a"}},
                                                    {{0, 1}, {CellKind::Label, 0, "bc"}},
                                                    {{0, 2}, {CellKind::Label, 0, "d"}},
                                                }));
}

}  // namespace
}  // namespace keldy::driver
