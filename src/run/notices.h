// Every fixed text a run writes that is not a stop: the usage, the answers, the
// progress lines, the warnings and the report's templates. The stops are beside
// these, in failures.h.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace keldy {

// Each enumerator's value is the index of its row in NOTICES, and notice() uses it as such with no
// search and no range check of its own. An enumerator and its row are therefore added, moved or
// removed together, at the same position in both lists; the static_assert below the table compares
// the two at compile time. A text with "{}" then goes through filled(), as warn_not_removed() does
// with NotRemoved, while the report's templates take printf arguments instead.
enum class Notice {
  Usage,
  HelpStart,
  HelpEnd,
  Version,
  OptionUnrecognized,
  OptionAmbiguous,
  OptionInvalid,
  OptionNeedsValue,
  OptionLongNeedsValue,
  OptionNoValueAllowed,
  WorksheetToStdout,
  Analyzing,
  TooManyRows,
  TooManyColumns,
  DiskAccess,
  Parsing,
  CleaningUp,
  NotRemoved,
  WaitingForWriter,
  ReportNotWritten,
  // From here to ReportAverage the texts hold printf conversions or no placeholder at all, so
  // filled() would return a "%d" untouched. The argument types must match exactly: two ints for
  // the totals, columns before rows, a long long for the cells, and doubles for the time and the
  // average.
  ReportDone,
  ReportTotals,
  ReportCells,
  ReportTime,
  ReportAverage,
  // This text and the next have no newline at their end, unlike the other rows, so whatever is
  // written after them continues the same line.
  InvalidDelimiter,
  UnknownCodePage,
  AlignedWithDelimiter,
  NoAlignedColumns,
  OpenQuote,
  ReadAsWords,
  LabelCut,
  LabelsCut,
  // Takes the code page as its one fill, whereas NotInCodePage takes the count first and then the
  // page: {"3", "437"} gives "3 characters are not in code page 437". The same list given here
  // would print 3 as the page, so the fills have to change along with the notice.
  CharacterNotInCodePage,
  NotInCodePage,
  InvalidColumnList,
  DecimalCommaWithComma,
};

/// One row of the table. A "{}" takes a fill (see filled()); the report's lines are
/// printf templates.
struct NoticeText {
  // Repeats the row's position only so that notices_in_enum_order() can compare the two; notice()
  // never reads it.
  Notice id;
  // A string_view does not promise a zero byte after its end. It is there because each row is
  // initialised from a whole literal; a view cut from a longer text would break the printf use.
  std::string_view text;
};

// The array's length is deduced from the rows, so a new row needs no count changed. The version
// row joins KELDY_VERSION to its neighbours as adjacent literals, so that macro must expand to a
// string literal wherever this header is compiled.
inline constexpr std::array NOTICES{
    NoticeText{Notice::Usage,
               "\n  KELDY -- KELDY Utility\n"
               "\tby the keldy developers\n"
               "\t+=======================+\n"
               "Correct syntax is: KELDY <text file> <spreadsheet>\n"
               "For Example:  keldy data.txt data.wq1\n"
               "*** The file extension WQ1 is necessary ***\n"},
    // --help, in the form of the GNU tools': these lines, the options, then the end.
    NoticeText{Notice::HelpStart,
               "Usage: keldy [OPTION]... TEXT WORKSHEET\n"
               "Convert TEXT, a table of space-separated words, into the WQ1 file WORKSHEET.\n"
               "\n"
               "Mandatory arguments to long options are mandatory for short options too.\n"},
    NoticeText{Notice::HelpEnd,
               "\n"
               "With TEXT -, read standard input.\n"
               "\n"
               "Exit status:\n"
               " 0  if the worksheet was written, or --help or --version answered;\n"
               " 1  if the run stopped early: standard error says why;\n"
               " 2  if the command line was wrong;\n"
               " 128+N  if signal N ended the run (Ctrl-C on Windows: 3221225786).\n"
               "\n"
               "Full documentation: man keldy\n"},
    NoticeText{Notice::Version, "keldy " KELDY_VERSION "\n"},
    NoticeText{Notice::OptionUnrecognized, "keldy: unrecognized option '{}'\n"},
    NoticeText{Notice::OptionAmbiguous, "keldy: option '{}' is ambiguous\n"},
    NoticeText{Notice::OptionInvalid, "keldy: invalid option -- '{}'\n"},
    NoticeText{Notice::OptionNeedsValue, "keldy: option requires an argument -- '{}'\n"},
    NoticeText{Notice::OptionLongNeedsValue, "keldy: option '{}' requires an argument\n"},
    NoticeText{Notice::OptionNoValueAllowed, "keldy: option '{}' doesn't allow an argument\n"},
    NoticeText{Notice::WorksheetToStdout, "keldy: the worksheet cannot be standard output\n"},
    NoticeText{Notice::Analyzing, "Analyzing the input file...\n"},
    NoticeText{Notice::TooManyRows,
               "*** WARNING ***\nYou have more rows than will fit in a spreadsheet\n"
               "Data will be lost\n"},
    NoticeText{Notice::TooManyColumns,
               "*** WARNING ***\nYou have more columns than will fit in a spreadsheet\n"
               "Data will be lost\n"},
    NoticeText{Notice::DiskAccess,
               "Insufficient memory to process file.\nSwitching to disk-access mode.\n"
               "This could take some time.\n"},
    NoticeText{Notice::Parsing, "Parsing data file...\n"},
    NoticeText{Notice::CleaningUp, "Cleaning up .tmp files...\n"},
    NoticeText{Notice::NotRemoved, "Warning: could not remove {} ({})\n"},
    NoticeText{Notice::WaitingForWriter, "Waiting for another program to finish writing {}\n"},
    NoticeText{Notice::ReportNotWritten, "Warning: could not write the report ({})\n"},
    NoticeText{Notice::ReportDone, "\nKELDY has finished processing your text file.\n"},
    NoticeText{Notice::ReportTotals, "A total of %d columns and %d rows were parsed\n"},
    NoticeText{Notice::ReportCells, "for a total of %lld records (cells).\n"},
    NoticeText{Notice::ReportTime, "This operation took %.0f minute(s) and %.0f second(s).\n"},
    NoticeText{Notice::ReportAverage, "Average number of cells processed per second: %.2f.\n"},
    NoticeText{Notice::InvalidDelimiter, "keldy: invalid delimiter '{}'"},
    NoticeText{Notice::UnknownCodePage, "{}: unknown code page '{}' (437, 850, 1252 or utf-8)"},
    NoticeText{Notice::AlignedWithDelimiter,
               "keldy: --aligned cannot be combined with a delimiter\n"},
    NoticeText{Notice::NoAlignedColumns,
               "Warning: no aligned columns were found; words are split at spaces\n"},
    NoticeText{Notice::OpenQuote, "Warning: the quote opened on line {} is never closed\n"},
    NoticeText{Notice::ReadAsWords,
               "Note: {} was read as space-separated words; {} reads its fields\n"},
    // Warnings of a count agree with it in number: one of each has its own line.
    NoticeText{Notice::LabelCut, "Warning: 1 label was cut to 253 bytes\n"},
    NoticeText{Notice::LabelsCut, "Warning: {} labels were cut to 253 bytes\n"},
    NoticeText{Notice::CharacterNotInCodePage,
               "Warning: 1 character is not in code page {} and was written as '?'\n"},
    NoticeText{Notice::NotInCodePage,
               "Warning: {} characters are not in code page {} and were written as '?'\n"},
    NoticeText{Notice::InvalidColumnList, "keldy: invalid column list '{}'\n"},
    NoticeText{Notice::DecimalCommaWithComma,
               "keldy: --decimal-comma needs a delimiter other than the comma\n"},
};

constexpr bool notices_in_enum_order() {
  // Catches rows out of place: with the LabelCut and LabelsCut rows swapped, i = 31 would meet id
  // 32 and the result would be false.
  for (std::size_t i = 0; i < NOTICES.size(); ++i)
    if (static_cast<std::size_t>(NOTICES[i].id) != i) return false;
  // The loop alone would accept a table that lacks its last rows, since those present still match.
  // The size settles it: the last enumerator is 36, so 37 rows are needed. It is named by hand,
  // and an enumerator appended after it must take its place here.
  return static_cast<std::size_t>(Notice::DecimalCommaWithComma) + 1 == NOTICES.size();
}
// A mismatch stops the build, where at run time notice() would return another notice's text or
// read past the array.
static_assert(notices_in_enum_order(), "one row per Notice, in enum order");

/// The text of a notice. Every one ends in a zero byte, so that a template can be
/// handed to printf.
constexpr std::string_view notice(Notice id) { return NOTICES[static_cast<std::size_t>(id)].text; }

/// `text` with each "{}" replaced by the next fill.
std::string filled(std::string_view text, std::initializer_list<std::string_view> fills);

}  // namespace keldy
