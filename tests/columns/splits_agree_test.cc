// One generated table of a few thousand lines, converted six ways: through the
// in-memory and the disk-access split and from the rows kept in memory, each over the
// fake system (which hands the text and the column files out a few bytes at a time, so
// every character takes the slow paths) and over the real one in a temporary directory
// (whole blocks, so most take the paths that handle eight or sixteen characters at
// once). All must leave the same column files and the same worksheet, and that
// worksheet must hold the cells that the table's words make. Then texts kept in memory
// in part, or beyond what is kept, against a split. Then the analysis and the cell pass alone, on
// inputs that a split never hands them, in blocks and a few bytes at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "columns/analysis.h"
#include "columns/column_files.h"
#include "driver/run.h"
#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "support/real_files.h"
#include "support/scratch_dir.h"
#include "worksheet/cells.h"
#include "worksheet/decode.h"
#include "worksheet/records.h"

namespace keldy::columns {
namespace {

// splitmix64: the same table on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  unsigned below(unsigned n) {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<unsigned>((z ^ (z >> 31)) % n);
  }

 private:
  std::uint64_t s_;
};

std::string digits(Rng& rng, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>('0' + rng.below(10));
  return s;
}

std::string letters(Rng& rng, unsigned n) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += kLetters[rng.below(sizeof kLetters - 1)];
  return s;
}

// A word as a table holds it: integers short and long (past 32767 and 65535), numbers
// with digits on either side of the full stop or on one only, words with signs and marks
// around their digits, labels, and words that look like numbers but are labels.
std::string word(Rng& rng) {
  static const char* const kOdd[] = {"1.2.3", "N/A", "1e5", "-", ".", "x-y", "--", "a.b"};
  static const char* const kMarks[] = {"+", "$", "#", ",", "--", "-$", "\t"};
  static const char* const kAfter[] = {"%", ":30", ",000", "-", "$"};
  switch (rng.below(14)) {
    case 0:
    case 1:
    case 2:
      return (rng.below(4) == 0 ? "-" : "") + digits(rng, 1 + rng.below(9));
    case 3:
    case 4:
    case 5:
      return (rng.below(5) == 0 ? "-" : "") + digits(rng, rng.below(6)) + "." +
             digits(rng, 1 + rng.below(8));
    case 6:
      return digits(rng, 1 + rng.below(4)) + ".";
    case 7:
      return kOdd[rng.below(std::size(kOdd))];
    case 8: {
      std::string number = digits(rng, 1 + rng.below(5));
      if (rng.below(2) == 0) number += "." + digits(rng, rng.below(4));
      return rng.below(2) == 0 ? kMarks[rng.below(std::size(kMarks))] + number
                               : number + kAfter[rng.below(std::size(kAfter))];
    }
    default:
      return letters(rng, 1 + rng.below(rng.below(4) == 0 ? 20 : 8));
  }
}

// A number word longer than 255 characters: within a double's range or beyond it, of up
// to 3,000 characters, and one that is no number at its end.
std::string long_number(Rng& rng) {
  switch (rng.below(11)) {
    case 0:
      return "1" + digits(rng, 255);
    case 1:
      return "7" + digits(rng, 299);
    case 2:
      return "1" + digits(rng, 399);  // beyond a double
    case 3:
      return "-" + digits(rng, 150) + "." + digits(rng, 300);
    case 4:
      return std::string(700, '0') + "3" + digits(rng, 299);
    case 5:
      return "0." + digits(rng, 1500);  // more digits than the short form keeps
    case 6:
      return std::string(3000, '0') + "." + digits(rng, 20);
    case 7:
      return digits(rng, 300) + "x";
    case 8:
      return "+" + digits(rng, 280) + ".";
    case 9:
      return std::string(309, '1');  // the largest digit count within range
    default:
      return "\t" + std::string(309, '9');  // just beyond it
  }
}

// True when a word longer than 255 characters is one cell: it reads whole as a number
// within a double's range.
bool whole_number_word(const std::string& w) {
  if (w.size() <= 255) return false;
  std::size_t at = 0;
  while (at < w.size() && w[at] >= 9 && w[at] <= 13) ++at;
  if (at < w.size() && (w[at] == '-' || w[at] == '+')) ++at;
  const std::string body = w.substr(at);
  if (body.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(body.begin(), body.end(), '.') > 1 ||
      body.find_first_of("0123456789") == std::string::npos)
    return false;
  double v = 0;
  return std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed).ec ==
         std::errc{};
}

struct Word {
  std::string text;
  bool piece = false;  ///< a piece of a cut run: a label whatever it reads as
};

struct Table {
  std::string text;
  // Each line's words as the worksheet should show them; empty for a line not modelled.
  std::vector<std::vector<Word>> words;  ///< each line's cells, by column
};

// Lines of many kinds: blank, short, wide, with leading, trailing and repeated spaces,
// CRLF ends, NUL bytes, words of 254 to 600 characters, which the word scan cuts, and
// number words longer than 255 characters, which it cuts only when they are no number.
Table make_table(std::uint64_t seed, int lines) {
  Rng rng(seed);
  Table t;
  for (int i = 0; i < lines; ++i) {
    std::vector<Word> line;
    std::string text;
    const unsigned kind = rng.below(16);
    const unsigned n = kind == 0   ? 0
                       : kind == 1 ? 1 + rng.below(2)
                                   : 3 + rng.below(kind == 2 ? 40 : 12);
    if (kind == 3) text += std::string(1 + rng.below(4), ' ');  // leading spaces
    for (unsigned j = 0; j < n; ++j) {
      std::string w = j == 0 ? "row" + std::to_string(i) + letters(rng, rng.below(12)) : word(rng);
      if (kind == 4 && j == n / 2) {  // a long run of letters, never last on its line
        static constexpr unsigned kLong[] = {253, 254, 255, 256, 257, 300, 511, 512, 600};
        w = letters(rng, kLong[rng.below(std::size(kLong))]);
      }
      if (kind == 9 && j == n / 2) w = long_number(rng);
      std::string put = w;
      if (kind == 5 && !w.empty()) put.insert(rng.below(static_cast<unsigned>(w.size())), 1, '\0');
      if (j > 0) text += std::string(kind == 6 ? 1 + rng.below(3) : 1, ' ');
      text += put;
      // A run is cut after 255 characters and its 256th dropped; the rest is a word of
      // its own, in the next column. Each piece is a label. A long number word is not cut.
      if (w.size() <= 255 || whole_number_word(w)) {
        line.push_back({w});
        continue;
      }
      for (std::size_t at = 0; at < w.size(); at += 256) line.push_back({w.substr(at, 255), true});
    }
    if (n == 0) line.push_back({});  // a blank line's empty word
    if (kind == 7) {                 // spaces at the end: one more, empty, word
      text += std::string(1 + rng.below(3), ' ');
      line.push_back({});
    }
    text += kind == 8 ? "\r\n" : "\n";
    t.text += text;
    t.words.push_back(line);
  }
  return t;
}

struct Converted {
  std::map<int, std::string> columns;  ///< column files by index
  std::int16_t end_col = 0;
  std::string worksheet;
};

// The column files of the split alone, then the worksheet of a whole conversion, over
// `sys`, with the text in "in.txt" and the worksheet going to "out.wq1"; `files` reads
// what a path holds.
template <typename Read>
Converted convert(platform::System& sys, SplitMode mode, Read files) {
  Converted c;
  {
    RunState run;
    Scratch scratch(sys);
    auto in = sys.open("in.txt", platform::Mode::Read);
    split("in.txt", *in, run, scratch, sys, mode);
    (void)sys.close(*in);  // read only
    c.end_col = run.end_col;
    for (std::int16_t j = 0; j <= run.end_col; ++j)
      c.columns[j] = files(scratch.in_work_directory(column_file_name(j)));
    scratch.remove_work_directory();
  }
  {
    RunState run;
    Scratch scratch(sys);
    driver::convert("in.txt", "out.wq1", run, scratch, sys, mode);
  }
  c.worksheet = files("out.wq1");
  return c;
}

Converted over_fake(const std::string& text, SplitMode mode) {
  testing::FakeSystem sys;
  sys.files["in.txt"] = text;
  return convert(sys, mode, [&](const std::string& name) {
    const auto it = sys.files.find(name);
    return it == sys.files.end() ? std::string("(missing)") : it->second;
  });
}

Converted over_real(const std::string& text, SplitMode mode) {
  testing::ScratchDir here(testing::ScratchDir::Enter::Yes);
  std::ofstream("in.txt", std::ios::binary) << text;
  testing::RealFiles sys;
  return convert(sys, mode, [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::string("(missing)");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  });
}

// The worksheet of a whole conversion of `text` over the fake system with `mode`, in
// `options` (the default mode when empty); `column_files` says whether the run opened
// a column file.
std::string whole_run(const std::string& text, SplitMode mode, bool& column_files,
                      std::vector<const char*> options = {}, std::size_t read_size = 1 << 16) {
  testing::FakeSystem sys;
  sys.read_size = read_size;
  sys.files["in.txt"] = text;
  std::vector<const char*> argv{"keldy", "-q"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"in.txt", "out.wq1"});
  EXPECT_EQ(0, driver::run(static_cast<int>(argv.size()), argv.data(), sys, mode))
      << sys.streams.err();
  column_files = sys.opens.count(".keldy-000000/0.TMP") != 0;
  return sys.files.count("out.wq1") != 0 ? sys.files.at("out.wq1") : std::string();
}

// The rows are kept while they fit the budget, the lines past row 8191 never: a text of
// many more lines is kept up to its row 8191. Rows of more bytes than the budget are
// read again into column files. Every way gives the worksheet of the in-memory split.
TEST(KeptRows, WithinTheBudgetOrReadAgainTheSameWorksheet) {
  std::string wide_line;  // 3,400 bytes of words, numbers and labels
  for (int w = 0; w < 600; ++w)
    wide_line += (w % 3 == 0 ? "abcdef " : w % 3 == 1 ? "-12.5 " : "700 ");
  wide_line.back() = '\n';
  std::string short_line = "1 two 3.5\n";
  const auto lines = [](const std::string& line, int n) {
    std::string text;
    text.reserve(line.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) text += line;
    return text;
  };
  const auto commas = [](std::string text) {
    std::replace(text.begin(), text.end(), ' ', ',');
    return text;
  };
  const struct {
    const char* name;
    std::string text;
    std::vector<const char*> options;
    bool kept;
  } cases[] = {
      {"far more lines than rows, kept to row 8191",
       lines(short_line, 9000) + lines(wide_line, 9000),
       {},
       true},
      {"rows of more bytes than are kept", lines(wide_line, 8192), {}, false},
      {"records of more bytes than are kept, which may span lines",
       commas(lines(short_line, 10) + lines(wide_line, 8000)),
       {"--csv"},
       false},
      {"fields without quotes, kept to row 8191",
       commas(lines(short_line, 9000) + lines(wide_line, 9000)),
       {"-d", ","},
       true},
      {"aligned lines kept to row 8191",
       lines(short_line, 8192) + lines(wide_line, 9000),
       {"-a"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), kKeptBudget) << "beyond the budget";
    bool files = false;
    const std::string want = whole_run(c.text, SplitMode::InMemory, files, c.options);
    ASSERT_TRUE(files);
    const std::string got = whole_run(c.text, SplitMode::Choose, files, c.options);
    EXPECT_EQ(!c.kept, files) << "column files";
    EXPECT_TRUE(got == want) << "the worksheets differ";
  }
}

// The word rule over the kept rows against the split's at its edges: runs of 255 and
// more characters, cut or long numbers, at the end of a line, of the text, before a
// space; lines without a line feed; spaces at the ends; carriage returns and NUL bytes
// dropped inside words; with a code page, runs of UTF-8 characters of 2 to 4 bytes and
// bytes that begin none, cut by characters. The text is read in whole blocks and a few
// bytes at a time.
TEST(KeptRows, TheWordsOfEveryEdgeAsTheSplitPlacesThem) {
  std::vector<std::string> texts = {"",
                                    "\n",
                                    " ",
                                    "a",
                                    "a ",
                                    " a",
                                    "a  b\n\n c \n",
                                    "1\r\n2\r\n",
                                    "1\0002 x\r\ny\rz",
                                    "\xEF\xBB\xBF"
                                    "5 6\n"};
  for (const std::size_t n : {254u, 255u, 256u, 257u, 511u, 512u, 513u, 700u})
    for (const std::string body :
         {"x", "9", "0", "-0", "1.", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a\xFF"})
      for (const char* after : {"", "\n", " ", " y\n", "\ny", "\r\n"}) {
        std::string run;
        while (run.size() < n) run += body;
        run.resize(n);
        texts.push_back("a " + run + after);
        texts.push_back(run + after);
      }
  // Runs whose pieces go on past the last column, of more bytes than those reach.
  std::string head;
  for (int i = 0; i < 250; ++i) head += "w ";
  for (const std::string body : {"x", "9", "\xF0\x9F\x98\x80", "a\xFF"}) {
    std::string run;
    while (run.size() < 9000) run += body;
    texts.push_back(head + run + " y\n" + run + "\n");
  }
  for (const std::vector<const char*>& options :
       {std::vector<const char*>{}, std::vector<const char*>{"-c", "437"}}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 40) + (options.empty() ? "" : ", -c 437"));
      bool files = false;
      const std::string want = whole_run(text, SplitMode::InMemory, files, options);
      // Kept from reads of whole blocks and of a few bytes, which cut the text anywhere.
      for (const std::size_t read_size : {std::size_t{1} << 16, std::size_t{7}}) {
        const std::string got = whole_run(text, SplitMode::Choose, files, options, read_size);
        EXPECT_FALSE(files);
        EXPECT_TRUE(got == want) << "the worksheets differ, reads of " << read_size;
      }
    }
  }
}

// The field modes' and the aligned mode's cells from the kept rows, through a cursor
// for each, against the column files at the edges of their rules: fields empty, of
// spaces, quoted, written as text, spanning lines, of up to 1,500 bytes around the
// longest label and the most a field holds, a delimiter that could be read as part of
// a number; ragged records, quotes never closed; aligned cells of several words, with
// tabs between them, of UTF-8 characters, longer than a label; line ends of every kind.
// Each with a code page, the widths and labels of a column, and read in whole blocks
// and a few bytes at a time.
TEST(KeptRows, TheFieldsAndAlignedCellsOfEveryEdgeAsTheColumnFilesHoldThem) {
  std::vector<std::string> texts = {"",
                                    "\n",
                                    "a",
                                    " \t ,\n",
                                    "a\tb\n\tc\t\n  d  \t 12 \n",
                                    "1\t2\r\n3\t4\r\n",
                                    "1\r2\r3,4\r",
                                    "\xEF\xBB\xBF"
                                    "5,6\n",
                                    "15 5 25\t1.5.2\n-5,.5\n5\n",
                                    "\"a\"\"b\",c\n\"multi\nline\",x\n2,3",
                                    "=\"00501\",7, =\"x\"y,=5,=\n",
                                    " \"q\" ,1, \"12\"x,\"\",\"3\" \n",
                                    "\"a\"\"\",\"\"\"b\",\"1\"\"2\",\"\"\"\",\" y\",\"5\"\n"
                                    "\"a\"\"b\"\"c\"\n\"7\"\"\";\"1,5\"\n"
                                    "\"3.\",\"-2\"\"\"\n\"end\"",
                                    "a,b,c,d\n1\n,,\n\n\"x\ny\nz\"",
                                    "\"never closed,1\n2,3\n",
                                    "a\0b,c\0\n",
                                    "Title of the table\n  name   size  used\n  root     12   3.5\n"
                                    "  home   1024  -7\n-----------------\n",
                                    "x\ty  z\n  \xC3\xA9t\xC3\xA9  \xE2\x82\xAC"
                                    "5\n  \t9 \t 8\n",
                                    "1234678901234678901523467890123467890.12\n"
                                    "12346789012346789.123467890123467891.1\n",
                                    "  1  2  3\n  4     6\n     8  9\n"};
  // A line of more words than the layout keeps the places of: the words after the
  // last column's first join it, tabs between them read as spaces.
  std::string many = std::string(6 * 13, ' ');
  for (std::size_t at = 0; at < many.size(); at += 13) many.replace(at, 12, "xx   yy   zz");
  for (std::size_t at = 12; at < many.size(); at += 13) many[at] = '\n';
  many += "11   22   33";
  for (int w = 0; w < 70; ++w) many += "\t" + std::to_string(w);
  texts.push_back(many + "\n");
  for (const std::size_t n : {252u, 253u, 254u, 1024u, 1025u, 1500u})
    for (const std::string body : {"7", "a b", "-1.", "\xC3\xA9"}) {
      std::string run;
      while (run.size() < n) run += body;
      run.resize(n);
      texts.push_back("x," + run + ",y\n" + run + "\n");
      texts.push_back("\"" + run + "\",\"" + run + "\"\"\"\n1");
      texts.push_back("  a  b  c\n  " + run + "  d\n  e  f  g\n");
    }
  const std::vector<std::vector<const char*>> modes = {{"-t"},    {"-d", "5"},          {"-d", "."},
                                                       {"--csv"}, {"--csv", "-d", ";"}, {"-a"}};
  const std::vector<std::vector<const char*>> options = {
      {}, {"-c", "850"}, {"-c", "utf-8"}, {"-w"}, {"-L", "1", "-n"}};
  for (const auto& mode : modes)
    for (const auto& option : options)
      for (const std::string& text : texts) {
        std::vector<const char*> args(mode);
        args.insert(args.end(), option.begin(), option.end());
        std::string said;
        for (const char* a : args) said += std::string(a) + " ";
        SCOPED_TRACE(said + text.substr(0, 40));
        bool files = false;
        const std::string want = whole_run(text, SplitMode::InMemory, files, args);
        ASSERT_TRUE(files);
        for (const std::size_t read_size : {std::size_t{1} << 16, std::size_t{7}}) {
          const std::string got = whole_run(text, SplitMode::Choose, files, args, read_size);
          EXPECT_FALSE(files);
          EXPECT_TRUE(got == want) << "the worksheets differ, reads of " << read_size;
        }
      }
}

// A generated table of thousands of rows in the forms of the field modes and aligned,
// its rows past 8191 left out: from the kept rows, the worksheet that the column files
// of either split make.
TEST(KeptRows, TablesOfFieldsAndAlignedColumnsAsTheSplitsMakeThem) {
  const std::string words = make_table(20270105, 8300).text;
  std::string tabs = words, commas = words;
  std::ranges::replace(tabs, ' ', '\t');
  std::ranges::replace(commas, ' ', ',');
  // Every seventh comma opens a quoted field that holds a doubled quote and a line feed.
  for (std::size_t at = 0, k = 0; (at = commas.find(',', at)) != std::string::npos; ++at)
    if (++k % 7 == 0) commas.insert(at + 1, "\"q\"\"\n\"");
  std::string aligned;
  for (int line = 0; line < 8300; ++line) {
    for (int col = 0; col < 12; ++col) {
      const std::string w =
          col == 0 ? "r" + std::to_string(line) : std::to_string(line * col % 997);
      aligned += std::string(8 - w.size(), ' ') + w;
    }
    aligned += line % 50 == 0 ? "\r\n" : "\n";
  }
  const struct {
    const char* name;
    const std::string& text;
    std::vector<const char*> options;
  } cases[] = {{"tabs", tabs, {"-t"}},
               {"commas, quoted", commas, {"--csv"}},
               {"aligned", aligned, {"-a"}},
               {"aligned, widths", aligned, {"-a", "-w"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool files = false;
    const std::string want = whole_run(c.text, SplitMode::DiskAccess, files, c.options);
    ASSERT_TRUE(files);
    EXPECT_TRUE(whole_run(c.text, SplitMode::InMemory, files, c.options) == want);
    for (const std::size_t read_size : {std::size_t{1} << 16, std::size_t{7}}) {
      const std::string got = whole_run(c.text, SplitMode::Choose, files, c.options, read_size);
      EXPECT_FALSE(files);
      EXPECT_TRUE(got == want) << "the worksheets differ, reads of " << read_size;
    }
    EXPECT_GT(want.size(), std::size_t{100000});
  }
}

// The cell a word makes (of at most 255 characters, or a whole number word), worked out from the
// typing rules: a number or an integer only when the whole word reads as one; a label
// for a piece of a cut run.
worksheet::Cell expected_cell(const Word& word, std::uint16_t col, std::uint16_t row) {
  const std::string& w = word.text;
  worksheet::Cell c;
  c.column = col;
  c.row = row;
  // White space, one sign, then digits, with at most one full stop in a number.
  std::size_t at = 0;
  while (at < w.size() && (w[at] == ' ' || (w[at] >= 9 && w[at] <= 13))) ++at;
  const bool minus = at < w.size() && w[at] == '-';
  if (at < w.size() && (w[at] == '-' || w[at] == '+')) ++at;
  const std::string body = w.substr(at);
  const auto digit_count =
      std::count_if(body.begin(), body.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  const auto stops = std::count(body.begin(), body.end(), '.');
  const bool whole =
      !word.piece && digit_count > 0 && digit_count + stops == static_cast<long>(body.size());
  if (whole && stops == 0 && body.size() <= 18) {
    const long long v = std::stoll(body) * (minus ? -1 : 1);
    if (v >= -32768 && v <= 32767) {
      c.kind = worksheet::CellKind::Integer;
      c.integer = static_cast<std::int16_t>(v);
    } else {
      c.kind = worksheet::CellKind::Number;
      c.number = static_cast<double>(v);  // exact: fewer than 16 digits here
    }
  } else if (whole && stops <= 1) {
    c.kind = worksheet::CellKind::Number;
    std::from_chars(body.data(), body.data() + body.size(), c.number, std::chars_format::fixed);
    if (minus) c.number = -c.number;
  } else {
    c.kind = worksheet::CellKind::Label;
    c.prefix = '\'';
    c.text = w.substr(0, 253);
  }
  return c;
}

TEST(SplitsAgree, EveryWayOneWorksheetWithTheTablesCells) {
  // Past 8191 lines, so that the rows a worksheet cannot hold are left out too.
  const Table table = make_table(20261222, 8400);
  const Converted want = over_fake(table.text, SplitMode::DiskAccess);
  const std::int16_t end_col = want.end_col;
  ASSERT_GT(end_col, 40);
  ASSERT_EQ(static_cast<std::size_t>(end_col) + 1, want.columns.size());
  for (const auto& [j, lines] : want.columns) EXPECT_NE("(missing)", lines) << "column " << j;

  const struct {
    const char* name;
    Converted (*run)(const std::string&, SplitMode);
    SplitMode mode;
  } others[] = {
      {"in memory, fake system", over_fake, SplitMode::InMemory},
      {"disk access, real system", over_real, SplitMode::DiskAccess},
      {"in memory, real system", over_real, SplitMode::InMemory},
      // The split alone still writes its column files; the whole conversion keeps the
      // rows in memory and makes the cells from there.
      {"kept in memory, fake system", over_fake, SplitMode::Choose},
      {"kept in memory, real system", over_real, SplitMode::Choose},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.name);
    const Converted got = other.run(table.text, other.mode);
    EXPECT_EQ(end_col, got.end_col);
    for (const auto& [j, lines] : want.columns)
      EXPECT_TRUE(lines == got.columns.at(j)) << "column file " << j << " differs";
    EXPECT_TRUE(got.worksheet == want.worksheet) << "the worksheets differ";
  }

  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  ASSERT_TRUE(
      worksheet::decode(std::span(reinterpret_cast<const std::uint8_t*>(want.worksheet.data()),
                                  want.worksheet.size()),
                        sheet, err))
      << err.what << " at " << err.offset;
  EXPECT_EQ(kMaxRow, sheet.end_row);
  std::map<std::uint16_t, std::vector<const worksheet::Cell*>> by_row;
  for (const auto& c : sheet.cells) by_row[c.row].push_back(&c);
  EXPECT_EQ(kMaxRow, by_row.rbegin()->first);
  std::size_t checked = 0;
  for (std::size_t i = 0; i <= kMaxRow; ++i) {
    const auto& words = table.words[i];
    const auto row = static_cast<std::uint16_t>(i);
    SCOPED_TRACE("row " + std::to_string(i));
    const auto& cells = by_row[row];
    ASSERT_EQ(words.size(), cells.size());
    std::vector<const worksheet::Cell*> in_columns(cells);
    std::sort(in_columns.begin(), in_columns.end(),
              [](auto* a, auto* b) { return a->column < b->column; });
    for (std::size_t j = 0; j < words.size(); ++j) {
      const worksheet::Cell want_cell = expected_cell(words[j], static_cast<std::uint16_t>(j), row);
      const worksheet::Cell& got = *in_columns[j];
      SCOPED_TRACE("word '" + words[j].text + "'");
      ASSERT_EQ(want_cell.column, got.column);
      ASSERT_EQ(want_cell.kind, got.kind);
      EXPECT_EQ(want_cell.integer, got.integer);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(want_cell.number),
                std::bit_cast<std::uint64_t>(got.number));
      EXPECT_EQ(want_cell.text, got.text);
      ++checked;
    }
  }
  // A fault that emptied the worksheet cannot pass unseen.
  EXPECT_GT(checked, std::size_t{50000});
}

// The counts of the analysis of `text`, over the fake system or the real one.
Counts counted(const std::string& text, bool real) {
  testing::FakeSystem fake;
  fake.files["in.txt"] = text;
  std::optional<testing::ScratchDir> here;
  if (real) {
    here.emplace(testing::ScratchDir::Enter::Yes);
    std::ofstream("in.txt", std::ios::binary) << text;
  }
  platform::System& sys = real ? platform::real() : fake;
  auto file = sys.open("in.txt", platform::Mode::Read);
  EXPECT_TRUE(file);
  columns::TextReader in(sys, *file);
  const Counts c = analyse(in);
  (void)sys.close(*file);  // read only
  return c;
}

TEST(BlockPaths, AnalysisCountsInBlocksAsACharacterAtATime) {
  std::string tiny, spaced, nul_and_cr;
  for (int i = 0; i < 20000; ++i) {
    tiny += std::to_string(i % 10) + (i % 37 == 36 ? "\n" : " ");  // stretches under 8
    spaced += std::string(static_cast<std::size_t>(i % 11), ' ') + "w" + (i % 50 == 0 ? "\n" : "");
    nul_and_cr += (i % 3 == 0 ? std::string("ab\0c", 4) : "d") + (i % 29 == 0 ? "\r\n" : " ");
  }
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"the generated table", make_table(7, 3000).text},
      {"words of one character", tiny},
      {"runs of spaces", spaced},
      {"NUL bytes and carriage returns", nul_and_cr},
      {"a Ctrl-Z in the middle", make_table(8, 2000).text + "\x1a" + make_table(9, 500).text},
      {"no final line feed, spaces at the end", make_table(10, 1000).text + "last line   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts fake = counted(c.text, false), real = counted(c.text, true);
    EXPECT_EQ(fake.line_feeds, real.line_feeds);
    EXPECT_EQ(fake.most_boundaries, real.most_boundaries);
    EXPECT_EQ(fake.cell, real.cell);
    EXPECT_EQ(fake.last_word_col, real.last_word_col);
  }
}

// The cells write_cells appends for the column files `columns`, over the fake system or
// the real one.
std::string cells_of(const std::vector<std::string>& columns, bool real) {
  testing::FakeSystem fake;
  testing::RealFiles disk;
  std::optional<testing::ScratchDir> here;
  if (real) here.emplace(testing::ScratchDir::Enter::Yes);
  platform::System& sys = real ? static_cast<platform::System&>(disk) : fake;
  Scratch scratch(sys);
  RunState run;
  run.end_col = static_cast<std::int16_t>(columns.size() - 1);
  scratch.make_work_directory();
  scratch.expect_columns(run.end_col);
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const std::string name =
        scratch.in_work_directory(column_file_name(static_cast<std::int16_t>(j)));
    if (real) {
      std::ofstream(name, std::ios::binary) << columns[j];
    } else {
      fake.files[name] = columns[j];
    }
  }
  auto sheet = sys.open("cells.tmp", platform::Mode::Create);
  EXPECT_TRUE(sheet);
  worksheet::write_cells(*sheet, run, scratch, sys);
  EXPECT_EQ(0, sys.close(*sheet));
  scratch.remove_work_directory();
  if (!real) return fake.files.at("cells.tmp");
  std::ifstream in("cells.tmp", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(BlockPaths, CellPassMakesTheSameCellsInBlocksAsACharacterAtATime) {
  Rng rng(99);
  std::string many, lengths, odd;
  for (int i = 0; i < 9000; ++i) many += (i % 5 == 0 ? " " : word(rng)) + "\n";  // rows past 8191
  // Every length up to 255, the longest line a split writes: around 8, 16 and 253.
  for (unsigned n = 0; n < 254; ++n) {
    lengths += digits(rng, n) + "\n" + letters(rng, n) + "\n";
    lengths += "-" + digits(rng, n / 2) + "." + digits(rng, n - n / 2) + "\n";
  }
  for (unsigned n : {254u, 255u}) lengths += digits(rng, n) + "\n" + letters(rng, n) + "\n";
  for (const char* w : {"\t12",
                        "12\t",
                        "\x0b-5",
                        "5\xf8",
                        "\x8e"
                        "1",
                        "-.5",
                        "+.5",
                        "-",
                        "+",
                        ".",
                        "1..2",
                        "--7",
                        "-$5.00",
                        "3.5%",
                        "1,234.50",
                        "99999999999999999999.5",
                        "0.00000000000000000000001",
                        "123456789012345678901234567890",
                        "1234567.8.9",
                        "12.34567.891",
                        "123456789.1.2",
                        "1234567890.12",
                        "1234567a"})
    odd += std::string(w) + "\n";
  const std::vector<std::string> columns = {many, lengths, odd, "no line feed at the end"};
  const std::string fake = cells_of(columns, false), real = cells_of(columns, true);
  EXPECT_GT(fake.size(), std::size_t{100000});
  EXPECT_TRUE(fake == real) << "the cells differ";
}

}  // namespace
}  // namespace keldy::columns
