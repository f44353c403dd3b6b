// The process's standard output and standard error through the C library's streams, as
// both systems' write_stdout(), flush_stdout() and write_stderr() do: standard output
// is buffered by the library, which makes a run's many small writes few.
#pragma once

#include <string_view>

namespace keldy::platform::stdio {

/// Writes `text` on standard output; a failure is kept for flush_stdout().
void write_stdout(std::string_view text);

/// Flushes standard output; 0, or the errno of the first write to it that failed.
int flush_stdout();

/// Writes `text` on standard error.
void write_stderr(std::string_view text);

}  // namespace keldy::platform::stdio
