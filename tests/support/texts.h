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

// --help, in the GNU tools' form: what keldy does, one line for each option, standard
// input, the exit statuses and the manual.
inline const std::string kHelp =
    "Usage: keldy [OPTION]... TEXT WORKSHEET\n"
    "Convert TEXT, a table of space-separated words, into the WQ1 file WORKSHEET.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -t, --tabs           fields end at tabs\n"
    "  -d, --delimiter=C    fields end at the one byte C (, ; |)\n"
    "      --csv            fields quoted as in CSV, at commas or the -t/-d byte\n"
    "  -a, --aligned        a table aligned in columns, as commands print them\n"
    "  -c, --codepage=CP    labels in code page CP: 437, 850, 1252 or utf-8\n"
    "  -L, --labels=LIST    columns of LIST (as cut -f: 1,3-5,7-) keep their text\n"
    "  -n, --numbers        1,234  3.5%  $5.00  2024-01-15  12:30 as numbers\n"
    "      --decimal-comma  3,5 and 1.234,5 as numbers, 1.5 as text\n"
    "  -w, --widths         columns as wide as their widest cell (up to 60)\n"
    "  -q, --quiet          no progress lines and no report on standard output\n"
    "      --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "With TEXT -, read standard input.\n"
    "\n"
    "Exit status:\n"
    " 0  if the worksheet was written, or --help or --version answered;\n"
    " 1  if the run stopped early: standard error says why;\n"
    " 2  if the command line was wrong;\n"
    " 128+N  if signal N ended the run (Ctrl-C on Windows: 3221225786).\n"
    "\n"
    "Full documentation: man keldy\n";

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
