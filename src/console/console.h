// The run's two streams: progress and the report on standard output, warnings and
// stops on standard error, both through the system the run is given.
#pragma once

#include <string_view>

#include "platform/system.h"

namespace keldy {

/// Writes `text` on standard error after flushing standard output, so that both
/// streams sent to one file keep the order of the run.
void to_stderr(platform::System& sys, std::string_view text);

/// Writes `text` on standard output.
void to_stdout(platform::System& sys, std::string_view text);

/// Flushes standard output; 0, or the errno of the first write to it that failed.
int flush_stdout(platform::System& sys);

}  // namespace keldy
