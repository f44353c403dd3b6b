/*
 * Feeds argument lists to the command line reader and checks what comes back: an action, and with
 * it either the text of a refusal or the paths and conversion to run with. Most tests are tables
 * whose rows go through one helper, which puts the program's name in front as a shell would. The
 * help text is checked apart from the reader, from a small option table made up for the test. No
 * file is opened and no state passes from one row to the next, so rows can be added or reordered
 * freely.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldy::driver {
namespace {

using Action = CommandLine::Action;

// The list is taken by value so that the name can be inserted without touching the caller's table.
// No null pointer follows the last argument, so the count is the reader's only bound. The pointer
// array is gone when this returns, while the string literals it pointed to live on.
CommandLine read(std::vector<const char*> args) {
  args.insert(args.begin(), "keldy");
  return read_command_line(static_cast<int>(args.size()), args.data());
}

// A long name may be cut short while it stays unique: --c fits both --codepage and --csv and is
// refused as typed, its =1 included, while --delim and --cs are resolved first, so their messages
// give the full name. In -qd the d ends its cluster and nothing follows, so its value is missing
// just as after a lone -d.
TEST(Options, ErrorsAreWordedAsGnuToolsWordThem) {
  const struct {
    std::vector<const char*> args;
    std::string error;
  } cases[] = {
      {{"--c", "a", "b"}, "keldy: option '--c' is ambiguous\n"},
      {{"--c=1", "a", "b"}, "keldy: option '--c=1' is ambiguous\n"},
      {{"a", "b", "-d"}, "keldy: option requires an argument -- 'd'\n"},
      {{"a", "b", "-qd"}, "keldy: option requires an argument -- 'd'\n"},
      {{"a", "b", "--delim"}, "keldy: option '--delimiter' requires an argument\n"},
      {{"--codepage"}, "keldy: option '--codepage' requires an argument\n"},
      {{"--cs=x", "a", "b"}, "keldy: option '--csv' doesn't allow an argument\n"},
      {{"--nope", "a", "b"}, "keldy: unrecognized option '--nope'\n"},
      {{"-z", "a", "b"}, "keldy: invalid option -- 'z'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.action, Action::Refused);
    EXPECT_EQ(line.error, c.error);
  }
}

// A value taken in each of its forms is no path, and the paths stay in their order
// wherever the options stand.
TEST(Options, ValuesInEachFormAreNoPaths) {
  // In -qd, the q takes no value and the d takes the rest of the cluster, here the comma. A value
  // standing apart, as in --delimiter followed by a comma, must be consumed with its option, or it
  // would become the first path.
  const std::vector<std::vector<const char*>> cases = {
      {"-d", ",", "in.txt", "out.wq1"},   {"-d,", "in.txt", "out.wq1"},
      {"-qd,", "in.txt", "out.wq1"},      {"in.txt", "--delimiter", ",", "out.wq1"},
      {"in.txt", "out.wq1", "--delim=,"}, {"--codepage", "437", "in.txt", "out.wq1", "-q"},
      {"--", "in.txt", "out.wq1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const CommandLine line = read(args);
    // ASSERT leaves the whole test at the first refused row, since the paths of a refused line
    // mean nothing; later rows are then not run.
    ASSERT_EQ(line.action, Action::Convert) << line.error;
    EXPECT_EQ(line.options.text, "in.txt");
    EXPECT_EQ(line.options.worksheet, "out.wq1");
  }
}

// The help lists each option of its table on a line of its own, its value named, between
// what the program does and the end, whatever the table holds.
TEST(Options, HelpListsEveryOptionOnALineOfItsOwn) {
  // The second row has 0 for its letter, so its line begins with blanks where the first has "-x,
  // ". Both descriptions start at the same column, two spaces after the longest option: 6 + 15 + 2
  // = 23 characters in.
  const OptionRow table[] = {
      {{"alpha", 'x', false, 'x'}, "the first"},
      {{"longer-name", 0, true, 300}, "the second", "N"},
  };
  const std::string help = help_text(table);
  const std::string options =
      "  -x, --alpha          the first\n"
      "      --longer-name=N  the second\n";
  ASSERT_TRUE(help.starts_with("Usage: keldy [OPTION]... TEXT WORKSHEET\n")) << help;
  // Searching for the neighbouring text and the option lines as one string proves that nothing
  // else stands between them.
  const std::size_t at = help.find("too.\n" + options + "\nWith TEXT -, read standard input.\n");
  EXPECT_NE(at, std::string::npos) << help;
  EXPECT_TRUE(help.ends_with("\nFull documentation: man keldy\n")) << help;
}

// The conversion that the options of the modes and the code page say: of -t and -d the
// last one wins, --csv quotes with the comma or with their byte.
TEST(Options, ModesAndCodePages) {
  using Kind = columns::Layout::Kind;
  const struct {
    std::vector<const char*> args;
    Kind kind;
    char delimiter;
    bool quoted;
    int code_page;  // 0: UTF-8
  } cases[] = {
      {{"a", "b"}, Kind::Words, '\t', false, 0},
      {{"-t", "a", "b"}, Kind::Fields, '\t', false, 0},
      {{"--tabs", "a", "b"}, Kind::Fields, '\t', false, 0},
      {{"-d;", "a", "b"}, Kind::Fields, ';', false, 0},
      {{"--delimiter=|", "a", "b"}, Kind::Fields, '|', false, 0},
      {{"-d", ",", "-t", "a", "b"}, Kind::Fields, '\t', false, 0},
      {{"-t", "-d", ",", "a", "b"}, Kind::Fields, ',', false, 0},
      {{"--csv", "a", "b"}, Kind::Fields, ',', true, 0},
      {{"--csv", "-t", "a", "b"}, Kind::Fields, '\t', true, 0},
      {{"-d;", "--csv", "a", "b"}, Kind::Fields, ';', true, 0},
      {{"-c", "437", "a", "b"}, Kind::Words, '\t', false, 437},
      {{"--codepage=CP850", "--csv", "a", "b"}, Kind::Fields, ',', true, 850},
      {{"-cwindows-1252", "a", "b"}, Kind::Words, '\t', false, 1252},
      {{"-c437", "-c", "UTF8", "a", "b"}, Kind::Words, '\t', false, 0},
      {{"-a", "a", "b"}, Kind::Aligned, '\t', false, 0},
      {{"--aligned", "-c", "850", "a", "b"}, Kind::Aligned, '\t', false, 850},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The whole argument list is the trace, because several rows begin with the same option.
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    const CommandLine line = read(c.args);
    ASSERT_EQ(line.action, Action::Convert) << line.error;
    const Conversion& conv = line.options.conversion;
    EXPECT_EQ(conv.layout.kind, c.kind);
    // The tab and false in the rows of the other kinds only fill the table and are not compared.
    if (c.kind == Kind::Fields) {
      EXPECT_EQ(conv.layout.dialect.delimiter, c.delimiter);
      EXPECT_EQ(conv.layout.dialect.quoted, c.quoted);
    }
    // A null page stands for UTF-8, so "-c437 -c UTF8" must come back to null, the later option
    // replacing the earlier.
    EXPECT_EQ(conv.coding.page == nullptr ? 0 : conv.coding.page->number, c.code_page);
  }
}

// The options of the typing and the widths: column lists add up, and each goes with
// every mode.
TEST(Options, TypingAndWidths) {
  const CommandLine line =
      read({"-L", "2", "--labels=4-5", "-n", "--decimal-comma", "-w", "-t", "a", "b"});
  ASSERT_EQ(line.action, Action::Convert) << line.error;
  const Conversion& conv = line.options.conversion;
  // Columns count from 1 on the command line and from 0 here: "2" is column 1, and "4-5" is
  // columns 3 and 4. Running on to 6 also catches a range that reaches too far.
  for (int col = 0; col < 7; ++col)
    EXPECT_EQ(conv.typing.labels.has(static_cast<std::int16_t>(col)),
              col == 1 || col == 3 || col == 4)
        << col;
  EXPECT_TRUE(conv.typing.numbers);
  EXPECT_TRUE(conv.typing.decimal_comma);
  EXPECT_TRUE(conv.widths);
  const Conversion plain = read({"a", "b"}).options.conversion;
  EXPECT_TRUE(plain.typing.labels.empty());
  EXPECT_FALSE(plain.typing.numbers || plain.typing.decimal_comma || plain.widths);
  // What counts is the delimiter in force at the end: --csv with -d; leaves the semicolon, and -d,
  // followed by -t leaves the tab, so neither clashes with the decimal comma.
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--decimal-comma", "a", "b"},
        {"--decimal-comma", "-a", "a", "b"},
        {"--decimal-comma", "--csv", "-d;", "a", "b"},
        {"--decimal-comma", "-d,", "-t", "a", "b"}})
    EXPECT_EQ(read(args).action, Action::Convert) << args[1];
}

// Bad values are refused with the value as given; an error met before --help wins.
TEST(Options, BadDelimitersAndCodePagesAreRefused) {
  // A delimiter is exactly one byte, so the two bytes of an accented letter and a backslash
  // followed by t are refused like "ab". Column lists start at 1, may not run backwards and may
  // not end in a comma. The comma that --csv implies clashes with --decimal-comma just as one
  // given by -d does.
  const struct {
    std::vector<const char*> args;
    std::string error;
  } cases[] = {
      {{"-d", " ", "a", "b"}, "keldy: invalid delimiter ' '\n"},
      {{"-d", "\"", "a", "b"}, "keldy: invalid delimiter '\"'\n"},
      {{"-d", "\r", "a", "b"}, "keldy: invalid delimiter '\r'\n"},
      {{"-d", "\n", "a", "b"}, "keldy: invalid delimiter '\n'\n"},
      {{"-d", "", "a", "b"}, "keldy: invalid delimiter ''\n"},
      {{"--delimiter=,,", "a", "b"}, "keldy: invalid delimiter ',,'\n"},
      {{"-d", "\\t", "a", "b"}, "keldy: invalid delimiter '\\t'\n"},
      {{"-d", "\xC3\xA9", "a", "b"}, "keldy: invalid delimiter '\xC3\xA9'\n"},
      {{"-d", "ab", "--help", "a", "b"}, "keldy: invalid delimiter 'ab'\n"},
      {{"-c", "x", "a", "b"}, "keldy: unknown code page 'x' (437, 850, 1252 or utf-8)\n"},
      {{"--codepage=1250", "a", "b"},
       "keldy: unknown code page '1250' (437, 850, 1252 or utf-8)\n"},
      {{"-a", "-t", "a", "b"}, "keldy: --aligned cannot be combined with a delimiter\n"},
      {{"-d;", "--aligned", "a", "b"}, "keldy: --aligned cannot be combined with a delimiter\n"},
      {{"--csv", "a", "b", "-a"}, "keldy: --aligned cannot be combined with a delimiter\n"},
      {{"-at", "a", "b"}, "keldy: --aligned cannot be combined with a delimiter\n"},
      {{"-L", "x", "a", "b"}, "keldy: invalid column list 'x'\n"},
      {{"--labels=0", "a", "b"}, "keldy: invalid column list '0'\n"},
      {{"-L3-1", "a", "b"}, "keldy: invalid column list '3-1'\n"},
      {{"-L", "1,", "--help", "a", "b"}, "keldy: invalid column list '1,'\n"},
      {{"--decimal-comma", "--csv", "a", "b"},
       "keldy: --decimal-comma needs a delimiter other than the comma\n"},
      {{"-d,", "--dec", "a", "b"},
       "keldy: --decimal-comma needs a delimiter other than the comma\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.action, Action::Refused);
    EXPECT_EQ(line.error, c.error);
  }
  // Reading stops mattering at --help: the bad delimiter after it raises no error.
  EXPECT_EQ(read({"--help", "-d", "ab", "a", "b"}).action, Action::Help);
  // A clash between options, unlike a bad value, does not win over a later --help, though both
  // options stand before it.
  EXPECT_EQ(read({"-a", "-t", "--help", "a", "b"}).action, Action::Help);
}

}  // namespace
}  // namespace keldy::driver
