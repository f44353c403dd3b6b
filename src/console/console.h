// The run's two streams: progress and the report on standard output, warnings and
// stops on standard error.
#pragma once

#include <string_view>

namespace keldy {

/// Writes `text` on standard error after flushing standard output, so that both
/// streams sent to one file keep the order of the run.
void to_stderr(std::string_view text);

/// Writes `text` on standard output, unless the run is quiet.
void to_stdout(std::string_view text);

/// Makes to_stdout() write nothing from now on (`keldy -q`), or write again.
void set_quiet(bool quiet);

/// Writes `text` on standard output, quiet or not: an answer asked for.
void answer_on_stdout(std::string_view text);

/// Flushes standard output; 0, or the errno of the first write to it that failed.
int flush_stdout();

}  // namespace keldy
