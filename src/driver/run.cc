#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    stop(Failure::StdoutWrite, {std::strerror(errno)});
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
  platform::catch_interruptions();

  pre_flight(infile, outfile, sys);
  columns::split(infile, sys);
  worksheet::build1(outfile, sys);
  worksheet::parseit(scratch().worksheet(), sys);
  worksheet::build2(scratch().worksheet(), sys);
  columns::clean_up(sys);
  report(sys);
  // The worksheet goes in place only once all is said: a report that cannot be
  // written fails the run, and after the rename no signal can end it as failed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    stop(Failure::StdoutWrite, {std::strerror(errno)});
  platform::hold_signals();
  if (!scratch().publish_worksheet())
    stop(Failure::Publish, {scratch().target(), sys.last_error()});
  return EXIT_DONE;
}

}  // namespace keldy::driver
