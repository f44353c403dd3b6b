#include "console/console.h"

#include <cerrno>
#include <cstdio>

namespace keldy {
namespace {

// The errno of the first write to standard output that failed, read at that write:
// by the time the run looks at the stream, errno tells of other calls. It belongs to
// the stream, which is the process's, as this is.
int stdout_error = 0;
bool quiet_run = false;

void note_stdout(bool written) {
  if (!written && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

void flush_noting() {
  errno = 0;
  note_stdout(std::fflush(stdout) == 0);
}

}  // namespace

void to_stderr(std::string_view text) {
  flush_noting();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void set_quiet(bool quiet) { quiet_run = quiet; }

void to_stdout(std::string_view text) {
  if (!quiet_run) answer_on_stdout(text);
}

void answer_on_stdout(std::string_view text) {
  errno = 0;
  note_stdout(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

int flush_stdout() {
  flush_noting();
  note_stdout(!std::ferror(stdout));
  return stdout_error;
}

}  // namespace keldy
