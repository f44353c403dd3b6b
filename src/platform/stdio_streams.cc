#include "platform/stdio_streams.h"

#include <cerrno>
#include <cstdio>

namespace keldy::platform::stdio {
namespace {

// The errno of the first write to standard output that failed, read at that write:
// by the time the run looks at the stream, errno tells of other calls. It belongs to
// the stream, which is the process's, as this is.
int stdout_error = 0;

void note_stdout(bool written) {
  if (!written && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

}  // namespace

void write_stdout(std::string_view text) {
  errno = 0;
  note_stdout(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

int flush_stdout() {
  errno = 0;
  note_stdout(std::fflush(stdout) == 0);
  note_stdout(!std::ferror(stdout));
  return stdout_error;
}

void write_stderr(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace keldy::platform::stdio
