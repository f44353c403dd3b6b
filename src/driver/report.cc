#include "driver/report.h"

#include <algorithm>
#include <cstdio>

#include "run/failures.h"
#include "run/state.h"

namespace keldy::driver {
namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, fmt, args...);
  return std::string(line, std::clamp<std::size_t>(n < 0 ? 0 : n, 0, sizeof line - 1));
}

}  // namespace

std::string report_text(std::int16_t numrows, std::int16_t numcols, std::int64_t elapsed,
                        double precise) {
  float sec = static_cast<float>(elapsed);
  const float t_sec = sec;
  float min = 0;
  if (sec > 60.0f) {
    const std::int64_t whole_minutes = elapsed / 60;  // rounded down, as meant
    min = static_cast<float>(whole_minutes);
    sec = static_cast<float>(elapsed % 60);
  }
  const long long cells = static_cast<long long>(numrows - 1) * numcols;
  // A run within one second divides by its precise length, never by zero.
  const double divisor = t_sec != 0 ? static_cast<double>(t_sec) : precise;
  const double average = divisor != 0 ? static_cast<double>(cells) / divisor : 0.0;
  std::string text = "\nKELDY has finished processing your text file.\n";
  text += format("A total of %d columns and %d rows were parsed\n", numcols, numrows - 1);
  text += format("for a total of %lld records (cells).\n", cells);
  text += format("This operation took %.0f minute(s) and %.0f second(s).\n",
                 static_cast<double>(min), static_cast<double>(sec));
  text += format("Average number of cells processed per second: %.2f.\n", average);
  return text;
}

void report(platform::System& sys) {
  E_TIME = sys.now();
  to_stdout(report_text(NUMROWS, NUMCOLS, E_TIME - S_TIME, sys.precise_now() - S_PRECISE));
}

}  // namespace keldy::driver
