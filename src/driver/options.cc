/*
 * Turns the arguments into one CommandLine value and lays out the help from the same kind of
 * option table. Reading has two phases: a loop takes the options in order and can return at once,
 * then the choices that depend on several options together are settled, and the paths are looked
 * at last. Nothing is printed here: a refusal comes back as text, which the run puts directly
 * before the usage.
 */
#include "driver/options.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "columns/delimited.h"
#include "run/notices.h"

namespace keldy::driver {
namespace {

using platform::OptionError;
using platform::OptionStep;

// Each enumerator is named and there is no default, so a compiler that checks switches can point
// out a new one; until it has a case, it falls to the unrecognized notice.
Notice notice_of(OptionError e) {
  switch (e) {
    case OptionError::Ambiguous:
      return Notice::OptionAmbiguous;
    case OptionError::Invalid:
      return Notice::OptionInvalid;
    case OptionError::NeedsValue:
      return Notice::OptionNeedsValue;
    case OptionError::LongNeedsValue:
      return Notice::OptionLongNeedsValue;
    case OptionError::NoValueAllowed:
      return Notice::OptionNoValueAllowed;
    case OptionError::None:
    case OptionError::Unrecognized:
      break;
  }
  return Notice::OptionUnrecognized;
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv, std::span<const OptionRow> table) {
  std::vector<platform::OptionForm> forms;
  for (const OptionRow& row : table) forms.push_back(row.form);
  platform::OptionScan scan(forms, argc, argv);
  CommandLine line;
  // The error must end its own line, since the run appends the usage to it directly; hence the
  // line end added to some of the texts passed in.
  const auto refuse = [&](std::string error) {
    line.action = CommandLine::Action::Refused;
    line.error = std::move(error);
    return line;
  };
  columns::Layout& layout = line.options.conversion.layout;
  // Only noted during the loop, so that the order of options does not matter: `--csv -d ';'` and
  // `-d ';' --csv` both give quoted fields at semicolons.
  bool delimited = false, csv = false, aligned = false;
  for (OptionStep step = scan.next(); step.kind != OptionStep::Kind::End; step = scan.next()) {
    if (step.kind == OptionStep::Kind::Error) {
      line.action = CommandLine::Action::Refused;
      line.error = filled(notice(notice_of(step.error)), {step.subject});
      return line;
    }
    switch (step.id) {
      case kHelp:
        line.action = CommandLine::Action::Help;
        return line;
      case kVersion:
        line.action = CommandLine::Action::Version;
        return line;
      case 'q':
        line.options.quiet = true;
        break;
      case 't':
        layout.dialect.delimiter = '\t';
        delimited = true;
        break;
      case 'd':
        // The check comes before the first byte is taken as the delimiter.
        if (auto error = columns::delimiter_error(step.value)) return refuse(*error + "\n");
        layout.dialect.delimiter = step.value[0];
        delimited = true;
        break;
      case kCsv:
        csv = true;
        break;
      case 'a':
        aligned = true;
        break;
      case 'L':
        if (const auto list = worksheet::ColumnList::parse(step.value)) {
          // Lists add up over repeated options, where a repeated -d or -c replaces the earlier
          // value.
          line.options.conversion.typing.labels |= *list;
        } else {
          return refuse(filled(notice(Notice::InvalidColumnList), {step.value}));
        }
        break;
      case 'n':
        line.options.conversion.typing.numbers = true;
        break;
      case kDecimalComma:
        line.options.conversion.typing.decimal_comma = true;
        break;
      case 'w':
        line.options.conversion.widths = true;
        break;
      case 'c':
        if (const auto coding = worksheet::parse_coding(step.value)) {
          line.options.conversion.coding = *coding;
        } else {
          return refuse(worksheet::unknown_code_page("keldy", step.value) + "\n");
        }
        break;
      default:
        break;  // an option of a table that this program does not act on
    }
  }
  // Judged only after the loop, so `-a --csv --help` still answers with the help.
  if (aligned && (delimited || csv))
    return refuse(std::string(notice(Notice::AlignedWithDelimiter)));
  // The comma is filled in before the decimal comma is checked, which reads the final delimiter:
  // `--csv --decimal-comma` is refused, `--csv -d ';' --decimal-comma` is not.
  if (csv) {
    layout.dialect.quoted = true;
    if (!delimited) layout.dialect.delimiter = ',';
  }
  // A comma that ends fields can be no decimal comma.
  if (line.options.conversion.typing.decimal_comma && (delimited || csv) &&
      layout.dialect.delimiter == ',')
    return refuse(std::string(notice(Notice::DecimalCommaWithComma)));
  // At most one of these two assignments applies, as the mix was refused above; with neither, the
  // layout keeps its default kind.
  if (delimited || csv) layout.kind = columns::Layout::Kind::Fields;
  if (aligned) layout.kind = columns::Layout::Kind::Aligned;
  const std::vector<std::string> paths = scan.operands();
  // Counted after the option checks, so conflicting options are reported even when paths are
  // missing.
  if (paths.size() != 2) {
    line.action = CommandLine::Action::Usage;
    return line;
  }
  // A worksheet is written whole or not at all, which standard output cannot promise.
  if (paths[1] == "-") {
    // Only the second path is tested: `-` as the first is standard input.
    line.action = CommandLine::Action::Refused;
    line.error = std::string(notice(Notice::WorksheetToStdout));
    return line;
  }
  line.action = CommandLine::Action::Convert;
  line.options.text = paths[0];
  line.options.worksheet = paths[1];
  return line;
}

std::string help_text(std::span<const OptionRow> table) {
  const auto form = [](const OptionRow& row) {
    // Four spaces stand in for "-x, ", so the long names line up.
    std::string s = row.form.short_name != 0 ? std::string("-") + row.form.short_name + ", "
                                             : std::string(4, ' ');
    s += "--";
    s += row.form.long_name;
    if (row.form.takes_value) s.append("=").append(row.value);
    return s;
  };
  // A first pass finds the widest form, so the help texts share one column. In kOptions that is
  // --decimal-comma with 4 + 2 + 13 = 19 characters: each form is padded to 21, and its help
  // starts after 23 with the indent.
  std::size_t width = 0;
  for (const OptionRow& row : table) width = std::max(width, form(row).size());
  std::string text(notice(Notice::HelpStart));
  for (const OptionRow& row : table) {
    std::string f = form(row);
    f.resize(width + 2, ' ');
    text += "  " + f + std::string(row.help) + "\n";
  }
  return text.append(notice(Notice::HelpEnd));
}

}  // namespace keldy::driver
