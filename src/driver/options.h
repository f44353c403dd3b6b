// keldy's command line: `keldy [OPTION]... TEXT WORKSHEET`, read by getopt_long's rules.
// Every option is one row of kOptions; what the options say is one Options value,
// handed down to the run.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "columns/layout.h"
#include "platform/options.h"
#include "worksheet/code_page.h"
#include "worksheet/typing.h"

namespace keldy::driver {

/// What the options say of the conversion itself: how rows and cells are found, the
/// code page of the labels, how cells are typed and whether columns get their widths.
struct Conversion {
  columns::Layout layout;
  worksheet::LabelCoding coding;
  worksheet::Typing typing;  ///< what --labels, --numbers and --decimal-comma change
  bool widths = false;       ///< each column as wide as its widest cell (--widths)
};

/// What a run is told to do.
struct Options {
  bool quiet = false;  ///< no progress lines and no report on standard output
  Conversion conversion;
  std::string text, worksheet;
};

/// The ids of the options that have no short form.
enum : int { kHelp = 256, kVersion, kCsv, kDecimalComma };

/// One option: how it is written, and its line in the help, where `value` names the
/// value of an option that takes one.
struct OptionRow {
  platform::OptionForm form;
  std::string_view help;
  std::string_view value = "VALUE";
};

inline constexpr std::array kOptions{
    OptionRow{{"tabs", 't', false, 't'}, "fields end at tabs"},
    OptionRow{{"delimiter", 'd', true, 'd'}, "fields end at the one byte C (, ; |)", "C"},
    OptionRow{{"csv", 0, false, kCsv}, "fields quoted as in CSV, at commas or the -t/-d byte"},
    OptionRow{{"aligned", 'a', false, 'a'}, "a table aligned in columns, as commands print them"},
    OptionRow{
        {"codepage", 'c', true, 'c'}, "labels in code page CP: 437, 850, 1252 or utf-8", "CP"},
    OptionRow{{"labels", 'L', true, 'L'},
              "columns of LIST (as cut -f: 1,3-5,7-) keep their text",
              "LIST"},
    OptionRow{{"numbers", 'n', false, 'n'}, "1,234  3.5%  $5.00  2024-01-15  12:30 as numbers"},
    OptionRow{{"decimal-comma", 0, false, kDecimalComma},
              "3,5 and 1.234,5 as numbers, 1.5 as text"},
    OptionRow{{"widths", 'w', false, 'w'}, "columns as wide as their widest cell (up to 60)"},
    OptionRow{{"quiet", 'q', false, 'q'}, "no progress lines and no report on standard output"},
    OptionRow{{"help", 0, false, kHelp}, "display this help and exit"},
    OptionRow{{"version", 0, false, kVersion}, "output version information and exit"},
};

/// The command line read.
struct CommandLine {
  enum class Action {
    Convert,  ///< `options` says what
    Help,     ///< --help met before any error
    Version,  ///< --version met before any error
    Usage,    ///< a wrong count of paths: the usage text alone
    Refused,  ///< an error: `error`, its one line, then the usage text
  } action = Action::Usage;
  Options options;
  std::string error;
};

/// Reads argv[1..argc) against `table`, in order as GNU tools do: --help or --version
/// answers where it stands, and an error met before it wins.
CommandLine read_command_line(int argc, const char* const* argv,
                              std::span<const OptionRow> table = kOptions);

/// The help, in the form of the GNU tools': the usage line and what the program does,
/// one line for each option of `table`, then standard input, the exit statuses and
/// where the manual is.
std::string help_text(std::span<const OptionRow> table = kOptions);

}  // namespace keldy::driver
