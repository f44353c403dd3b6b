#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"
#include "run/state.h"

namespace keldy::driver {

/// The five closing lines for the run state's counts, `elapsed` whole seconds and, for
/// the average of a run shorter than a second, `precise` seconds.
std::string report_text(std::int16_t end_row, std::int16_t end_col, std::int64_t elapsed,
                        double precise);

/// Takes end_seconds and prints the report on standard output.
void report(RunState& run, platform::System& sys);

}  // namespace keldy::driver
