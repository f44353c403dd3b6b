#include "driver/run.h"

#include <string>
#include <string_view>

#include "columns/analysis.h"
#include "columns/column_files.h"
#include "driver/pre_flight.h"
#include "driver/report.h"
#include "platform/signals.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"
#include "worksheet/cells.h"
#include "worksheet/records.h"

namespace keldy::driver {

const char* const kUsage =
    "\n  KELDY -- KELDY Utility\n"
    "\tby the keldy developers\n"
    "\t+=======================+\n"
    "Correct syntax is: KELDY <text file> <spreadsheet>\n"
    "For Example:  keldy data.txt data.wq1\n"
    "*** The file extension WQ1 is necessary ***\n";

const char* const kVersion = "keldy " KELDY_VERSION "\n";

namespace {

// The answer to `keldy --help` or `keldy --version`, on standard output as a tool's
// own reply; a reply that cannot be written fails like a report that cannot be.
int answer(const char* text) {
  to_stdout(text);
  if (const int e = flush_stdout()) stop(Failure::StdoutWrite, {platform::reason(e)});
  return EXIT_DONE;
}

}  // namespace

int run(int argc, const char* const* argv, platform::System& sys) {
  S_TIME = sys.now();
  S_PRECISE = sys.precise_now();
  // Only alone: with two arguments, a text file named --help still converts.
  if (argc == 2 && std::string_view(argv[1]) == "--help") return answer(kUsage);
  if (argc == 2 && std::string_view(argv[1]) == "--version") return answer(kVersion);
  if (argc != 3) {
    to_stderr(kUsage);
    return EXIT_USAGE;
  }
  const std::string infile = argv[1], outfile = argv[2];
  l_data.fill(0);
  scratch().use(sys);

  guard_memory("pre_flight", [&] { pre_flight(infile, outfile, sys); });
  guard_memory("split", [&] { columns::split(infile, sys); });
  guard_memory("build1", [&] { worksheet::build1(outfile, sys); });
  guard_memory("parseit", [&] { worksheet::parseit(scratch().worksheet(), sys); });
  guard_memory("build2", [&] { worksheet::build2(scratch().worksheet(), sys); });
  guard_memory("clean_up", [&] { columns::clean_up(); });
  guard_memory("report", [&] { report(sys); });
  // The worksheet goes in place only once all is said: a report that cannot be
  // written fails the run, and after the rename no signal can end it as failed.
  if (const int e = flush_stdout()) stop(Failure::StdoutWrite, {platform::reason(e)});
  platform::hold_signals();
  guard_memory("main", [&] { scratch().publish_worksheet(); });
  return EXIT_DONE;
}

}  // namespace keldy::driver
