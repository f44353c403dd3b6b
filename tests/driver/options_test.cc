#include "driver/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldy::driver {
namespace {

using Action = CommandLine::Action;

// keldy's own options, and two more of the kind a later mode brings: one that takes a
// value, and two long names that begin alike, so that a prefix of both is ambiguous.
constexpr OptionRow kWider[] = {
    kOptions[0],
    kOptions[1],
    kOptions[2],
    OptionRow{{"delimiter", 'd', true, 'd'}, "a value"},
    OptionRow{{"csv", 'c', false, 'c'}, "a flag"},
    OptionRow{{"codepage", 0, true, 300}, "a long value"},
};

CommandLine read(std::vector<const char*> args) {
  args.insert(args.begin(), "keldy");
  return read_command_line(static_cast<int>(args.size()), args.data(), kWider);
}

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
  const std::vector<std::vector<const char*>> cases = {
      {"-d", ",", "in.txt", "out.wq1"},   {"-d,", "in.txt", "out.wq1"},
      {"-qd,", "in.txt", "out.wq1"},      {"in.txt", "--delimiter", ",", "out.wq1"},
      {"in.txt", "out.wq1", "--delim=,"}, {"--codepage", "437", "in.txt", "out.wq1", "-q"},
      {"--", "in.txt", "out.wq1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const CommandLine line = read(args);
    ASSERT_EQ(line.action, Action::Convert) << line.error;
    EXPECT_EQ(line.options.text, "in.txt");
    EXPECT_EQ(line.options.worksheet, "out.wq1");
  }
}

TEST(Options, HelpListsEveryOptionOnALineOfItsOwn) {
  const std::string help = help_text(kWider);
  for (const char* line :
       {"  -q, --quiet            no progress", "      --help             print",
        "  -d, --delimiter=VALUE  a value\n", "      --codepage=VALUE   a long value\n"})
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
}

}  // namespace
}  // namespace keldy::driver
