#include "driver/run.h"

#include <string>
#include <string_view>

#include "columns/column_files.h"
#include "columns/delimited.h"
#include "console/console.h"
#include "driver/pre_flight.h"
#include "driver/report.h"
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
int answer(Notice text) {
  to_stdout(notice(text));
  if (const int e = flush_stdout()) stop(Failure::StdoutWrite, {platform::reason(e)});
  return EXIT_DONE;
}

}  // namespace

void convert(const std::string& infile, const std::string& outfile, RunState& run, Scratch& scratch,
             platform::System& sys, columns::SplitMode mode, const Conversion& conversion) {
  const columns::Layout& layout = conversion.layout;
  const bool words = layout.kind == columns::Layout::Kind::Words;
  guard_memory(Stage::PreFlight, [&] { pre_flight(infile, outfile, sys); });
  guard_memory(Stage::Split, [&] { columns::split(infile, run, scratch, sys, mode, layout); });
  guard_memory(Stage::WriteFrame, [&] { worksheet::write_frame(outfile, run, scratch, sys); });
  worksheet::LabelLosses losses;
  guard_memory(Stage::WriteCells, [&] {
    losses = worksheet::write_cells(scratch.worksheet(), run, scratch, sys,
                                    {.coding = conversion.coding, .tagged = !words});
  });
  if (run.open_quote_line != 0) to_stderr(columns::open_quote_warning(run.open_quote_line));
  // The default mode cuts its long words as it always has, without a word of it.
  if (words) losses.cut = 0;
  if (const std::string said = losses.warnings(conversion.coding); !said.empty()) to_stderr(said);
  guard_memory(Stage::WriteEnd, [&] { worksheet::write_end(scratch.worksheet(), sys); });
  guard_memory(Stage::CleanUp, [&] { columns::clean_up(scratch); });
  guard_memory(Stage::Report, [&] { report(run, sys); });
  // The worksheet goes in place only once all is said: a report that cannot be
  // written fails the run, and after the rename no signal can end it as failed.
  if (const int e = flush_stdout()) stop(Failure::StdoutWrite, {platform::reason(e)});
  platform::hold_signals();
  guard_memory(Stage::Publish, [&] { scratch.publish_worksheet(); });
}

int run(int argc, const char* const* argv, platform::System& sys, columns::SplitMode mode) {
  RunState state;
  const platform::Now start = sys.now();
  state.start_seconds = start.calendar;
  state.start_precise = start.precise;
  Scratch scratch(sys);
  try {
    // Only alone: with two arguments, a text file named --help still converts.
    if (argc == 2 && std::string_view(argv[1]) == "--help") return answer(Notice::Usage);
    if (argc == 2 && std::string_view(argv[1]) == "--version") return answer(Notice::Version);
    if (argc != 3) {
      to_stderr(notice(Notice::Usage));
      return EXIT_USAGE;
    }
    convert(argv[1], argv[2], state, scratch, sys, mode);
    return EXIT_DONE;
  } catch (const Stopped& s) {
    to_stderr(s.text);
    scratch.remove_all();
    return EXIT_STOPPED;
  }
}

}  // namespace keldy::driver
