/*
 * Takes the time at the end of a run and puts its totals, cell count, duration and average speed
 * on standard output. report() stores the end time in the run even when it is quiet, and
 * report_text() only builds the text.
 */
#include "driver/report.h"

#include <algorithm>
#include <cstdio>

#include "console/console.h"
#include "run/notices.h"

namespace keldy::driver {
namespace {

// A report line from its template in the notices.
template <typename... Args>
std::string format(Notice line_of, Args... args) {
  // snprintf returns the length the whole line would have had, so the clamp keeps a longer one to
  // the 159 characters that fit, and an error gives an empty line.
  char line[160];
  const int n = std::snprintf(line, sizeof line, notice(line_of).data(), args...);
  return std::string(line, std::clamp<std::size_t>(n < 0 ? 0 : n, 0, sizeof line - 1));
}

}  // namespace

std::string report_text(std::int16_t end_row, std::int16_t end_col, std::int64_t elapsed,
                        double precise) {
  float sec = static_cast<float>(elapsed);
  // Kept whole for the average, as `sec` is cut below: 125 seconds show as 2 and 5 but divide as
  // 125.
  const float t_sec = sec;
  float min = 0;
  if (sec > 60.0f) {
    const std::int64_t whole_minutes = elapsed / 60;  // rounded down, as meant
    min = static_cast<float>(whole_minutes);
    sec = static_cast<float>(elapsed % 60);
  }
  // An end_row of 101 and an end_col of 5 make 100 rows and 500 cells.
  const long long cells = static_cast<long long>(end_row - 1) * end_col;
  // A run within one second divides by its precise length, never by zero.
  const double divisor = t_sec != 0 ? static_cast<double>(t_sec) : precise;
  const double average = divisor != 0 ? static_cast<double>(cells) / divisor : 0.0;
  std::string text(notice(Notice::ReportDone));
  text += format(Notice::ReportTotals, end_col, end_row - 1);
  text += format(Notice::ReportCells, cells);
  text += format(Notice::ReportTime, static_cast<double>(min), static_cast<double>(sec));
  text += format(Notice::ReportAverage, average);
  return text;
}

void report(RunState& run, platform::System& sys) {
  const platform::Now end = sys.now();
  run.end_seconds = end.calendar;
  if (!run.quiet)
    to_stdout(sys, report_text(run.end_row, run.end_col, run.end_seconds - run.start_seconds,
                               end.precise - run.start_precise));
}

}  // namespace keldy::driver
