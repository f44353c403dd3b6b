#include "driver/run.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "columns/column_files.h"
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
int answer(Notice text, platform::System& sys) {
  to_stdout(sys, notice(text));
  if (const int e = flush_stdout(sys)) stop(Failure::StdoutWrite, {platform::reason(e)});
  return EXIT_DONE;
}

}  // namespace

void convert(const std::string& infile, const std::string& outfile, RunState& run, Scratch& scratch,
             platform::System& sys, columns::SplitMode mode) {
  guard_memory(Stage::PreFlight, [&] { pre_flight(infile, outfile, sys); });
  guard_memory(Stage::Split, [&] { columns::split(infile, run, scratch, sys, mode); });
  guard_memory(Stage::WriteFrame, [&] { worksheet::write_frame(outfile, run, scratch, sys); });
  guard_memory(Stage::WriteCells,
               [&] { worksheet::write_cells(scratch.worksheet(), run, scratch, sys); });
  guard_memory(Stage::WriteEnd, [&] { worksheet::write_end(scratch.worksheet(), sys); });
  guard_memory(Stage::CleanUp, [&] { columns::clean_up(scratch, sys); });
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
}

int run(int argc, const char* const* argv, platform::System& sys, columns::SplitMode mode) {
  RunState state;
  const platform::Now start = sys.now();
  state.start_seconds = start.calendar;
  state.start_precise = start.precise;
  Scratch scratch(sys);
  try {
    // Only alone: with two arguments, a text file named --help still converts.
    if (argc == 2 && std::string_view(argv[1]) == "--help") return answer(Notice::Usage, sys);
    if (argc == 2 && std::string_view(argv[1]) == "--version") return answer(Notice::Version, sys);
    if (argc != 3) {
      to_stderr(sys, notice(Notice::Usage));
      return EXIT_USAGE;
    }
    convert(argv[1], argv[2], state, scratch, sys, mode);
    return EXIT_DONE;
  } catch (const Stopped& s) {
    to_stderr(sys, s.text);
    scratch.remove_all();
    return EXIT_STOPPED;
  }
}

}  // namespace keldy::driver
