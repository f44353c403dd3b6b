// The fixed texts of a run as the tests expect them, spelled out here once: never
// read from the program's own tables, so that a changed text fails a test.
#pragma once

#include <string>

namespace keldy::testing::texts {

inline const std::string kTerminated = "Program Terminated.\n";
inline const std::string kTerminatedBare = "Program Terminated\n";

inline const std::string kUsage =
    "\n  KELDY -- KELDY Utility\n"
    "\tby the keldy developers\n"
    "\t+=======================+\n"
    "Correct syntax is: KELDY <text file> <spreadsheet>\n"
    "For Example:  keldy data.txt data.wq1\n"
    "*** The file extension WQ1 is necessary ***\n";

// --help: the usage text, then one line for each option.
inline const std::string kHelp =
    kUsage +
    "  -t, --tabs             fields end at tabs\n"
    "  -d, --delimiter=VALUE  fields end at the one byte VALUE (, ; |)\n"
    "      --csv              fields quoted as in CSV, at commas or the -t/-d byte\n"
    "  -a, --aligned          a table aligned in columns, as commands print them\n"
    "  -c, --codepage=VALUE   labels in code page VALUE: 437, 850, 1252 or utf-8\n"
    "  -L, --labels=VALUE     the columns VALUE (as cut -f: 1,3-5,7-) keep their text\n"
    "  -n, --numbers          1,234  3.5%  $5.00  2024-01-15  12:30 as numbers\n"
    "      --decimal-comma    3,5 and 1.234,5 as numbers, 1.5 as text\n"
    "  -w, --widths           columns as wide as their widest cell (up to 60)\n"
    "  -q, --quiet            no progress lines and no report on standard output\n"
    "      --help             print this help and exit\n"
    "      --version          print the version and exit\n";

inline const std::string kAnalyzing = "Analyzing the input file...\n";
inline const std::string kParsing = "Parsing data file...\n";
inline const std::string kCleaningUp = "Cleaning up .tmp files...\n";

inline const std::string kRowsWarning =
    "*** WARNING ***\nYou have more rows than will fit in a spreadsheet\nData will be lost\n";
inline const std::string kColumnsWarning =
    "*** WARNING ***\nYou have more columns than will fit in a spreadsheet\nData will be lost\n";

inline const std::string kDiskAccess =
    "Insufficient memory to process file.\nSwitching to disk-access mode.\n"
    "This could take some time.\n";

}  // namespace keldy::testing::texts
