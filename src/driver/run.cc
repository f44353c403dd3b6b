#include "driver/run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "columns/column_files.h"
#include "columns/delimited.h"
#include "console/console.h"
#include "driver/options.h"
#include "driver/pre_flight.h"
#include "driver/report.h"
#include "driver/spool.h"
#include "platform/signals.h"
#include "run/exit_status.h"
#include "run/failures.h"
#include "run/notices.h"
#include "worksheet/cells.h"
#include "worksheet/records.h"

namespace keldy::driver {
namespace {

// The answer to `keldy --help` or `keldy --version`, on standard output as a tool's
// own reply; a reply that cannot be written fails like a report that cannot be.
int answer(std::string_view text, platform::System& sys) {
  to_stdout(sys, text);
  if (const int e = flush_stdout(sys)) stop(Failure::StdoutWrite, {platform::reason(e)});
  return EXIT_DONE;
}

// The option that reads the fields of a text whose name ends as a CSV's or a TSV's
// does, in any case; none for any other name.
std::optional<std::string_view> fields_option(std::string_view name) {
  const auto ends_in = [&](std::string_view extension) {
    return name.size() >= extension.size() &&
           std::equal(
               extension.begin(), extension.end(), name.end() - extension.size(),
               [](char e, char n) { return e == std::tolower(static_cast<unsigned char>(n)); });
  };
  if (ends_in(".csv")) return "--csv";
  if (ends_in(".tsv")) return "-t";
  return std::nullopt;
}

}  // namespace

void convert(const std::string& infile, const std::string& outfile, RunState& run, Scratch& scratch,
             platform::System& sys, columns::SplitMode mode, const Conversion& conversion) {
  columns::Layout layout = conversion.layout;
  const bool words = layout.kind == columns::Layout::Kind::Words;
  // A label in a code page holds each character in one byte: a long word is cut where
  // it has more than 255 of them, as the label's own cut counts, never inside one.
  if (conversion.coding.page != nullptr) layout.cut = columns::CutUnit::Characters;
  for (std::int16_t col = 0; col <= kMaxCol; ++col)
    layout.as_written[static_cast<std::size_t>(col)] = conversion.typing.labels.has(col);
  Text text;
  struct Closer {  // the text, or its copy, is open for its readings
    platform::System& sys;
    platform::File& file;
    ~Closer() {
      if (file.fd >= 0) (void)sys.close(file);  // read only: nothing to lose
    }
  } closer{sys, text.file};
  guard_memory(Stage::PreFlight, [&] { text = pre_flight(infile, outfile, scratch, sys); });
  if (text.stream) guard_memory(Stage::Spool, [&] { spool(infile, text, scratch, sys); });
  // The reading: its rows kept in `held` where they fit, else in the column files.
  columns::HeldText held;
  guard_memory(Stage::Split, [&] {
    columns::split(infile, text.file, run, scratch, sys, mode, layout, &held, text.size);
  });
  (void)sys.close(text.file);  // the readings are done; read only: nothing to lose
  guard_memory(Stage::WriteFrame, [&] { worksheet::write_frame(outfile, run, scratch, sys); });
  worksheet::LabelLosses losses;
  worksheet::ColumnWidths widths{};
  guard_memory(Stage::WriteCells, [&] {
    const worksheet::CellRules rules{.coding = conversion.coding,
                                     .tagged = !words,
                                     .typing = conversion.typing,
                                     .widths = conversion.widths ? &widths : nullptr};
    losses = held.text
                 ? worksheet::write_held_cells(scratch.worksheet(), run, held, scratch, sys, rules)
                 : worksheet::write_cells(scratch.worksheet(), run, scratch, sys, rules);
  });
  held.text.reset();
  if (run.split_at_spaces) to_stderr(sys, notice(Notice::NoAlignedColumns));
  if (run.open_quote_line != 0) to_stderr(sys, columns::open_quote_warning(run.open_quote_line));
  // The default mode cuts its long words as it always has, without a word of it.
  if (words) losses.cut = 0;
  if (const std::string said = losses.warnings(conversion.coding); !said.empty())
    to_stderr(sys, said);
  guard_memory(Stage::WriteEnd, [&] {
    worksheet::write_end(outfile, scratch.worksheet(), sys, conversion.widths ? &widths : nullptr);
  });
  guard_memory(Stage::CleanUp, [&] { columns::clean_up(run, scratch, sys); });
  // A run that waits its turn to write the worksheet in place can still be ended.
  guard_memory(Stage::Publish, [&] { scratch.prepare_publish(outfile); });
  // Once the worksheet is put in place no signal can end the run as failed, and the
  // report is the last thing said: a run that tells of success has succeeded.
  platform::hold_signals();
  guard_memory(Stage::Publish, [&] { scratch.publish_worksheet(); });
  // The worksheet stays: a report that cannot be written is only a warning.
  int unwritten = 0;
  try {
    report(run, sys);
    unwritten = flush_stdout(sys);
  } catch (const std::bad_alloc&) {
    unwritten = ENOMEM;
  }
  if (unwritten != 0)
    to_stderr(sys, filled(notice(Notice::ReportNotWritten), {platform::reason(unwritten)}));
  // A CSV or TSV converted as words, as it always was, is told of last, -q or not.
  if (const auto option = fields_option(infile); words && option)
    to_stderr(sys, filled(notice(Notice::ReadAsWords), {infile, *option}));
}

void convert(const Options& options, RunState& run, Scratch& scratch, platform::System& sys,
             columns::SplitMode mode) {
  run.quiet = options.quiet;
  convert(options.text, options.worksheet, run, scratch, sys, mode, options.conversion);
}

int run(int argc, const char* const* argv, platform::System& sys, columns::SplitMode mode) {
  RunState state;
  const platform::Now start = sys.now();
  state.start_seconds = start.calendar;
  state.start_precise = start.precise;
  Scratch scratch(sys);
  try {
    const CommandLine line = read_command_line(argc, argv);
    switch (line.action) {
      case CommandLine::Action::Help:
        return answer(help_text(), sys);
      case CommandLine::Action::Version:
        return answer(notice(Notice::Version), sys);
      case CommandLine::Action::Usage:
        to_stderr(sys, notice(Notice::Usage));
        return EXIT_USAGE;
      case CommandLine::Action::Refused:
        to_stderr(sys, line.error + std::string(notice(Notice::Usage)));
        return EXIT_USAGE;
      case CommandLine::Action::Convert:
        break;
    }
    convert(line.options, state, scratch, sys, mode);
    return EXIT_DONE;
  } catch (const Stopped& s) {
    to_stderr(sys, s.text);
    scratch.remove_all();
    return EXIT_STOPPED;
  }
}

}  // namespace keldy::driver
