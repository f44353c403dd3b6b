#include "run/failures.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "platform/signals.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy {

namespace {

// `what` with each "{}" replaced by the next fill.
std::string stop_text_of(std::string_view what, std::initializer_list<std::string_view> fills) {
  std::string text;
  auto fill = fills.begin();
  for (std::size_t at; (at = what.find("{}")) != std::string_view::npos;) {
    text.append(what.substr(0, at));
    if (fill != fills.end()) text.append(*fill++);
    what.remove_prefix(at + 2);
  }
  text.append(what);
  return text;
}

}  // namespace

std::string stop_text(Failure id, std::initializer_list<std::string_view> fills) {
  const Stop& row = STOPS[static_cast<std::size_t>(id)];
  return stop_text_of(row.what, fills).append(row.tail);
}

namespace {

// The errno of the first write to standard output that failed, read at that write:
// by the time the run looks at the stream, errno tells of other calls.
int stdout_error = 0;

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

void to_stdout(std::string_view text) {
  errno = 0;
  note_stdout(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

int flush_stdout() {
  flush_noting();
  note_stdout(!std::ferror(stdout));
  return stdout_error;
}

namespace {

const char* memory_stage = "main";

// Nothing here may allocate: the memory is gone.
[[noreturn]] void on_terminate() {
  // Looking at the exception can itself fail for want of memory and end up here again.
  static bool looked = false;
  if (const std::exception_ptr e = looked ? nullptr : std::current_exception()) {
    looked = true;
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {  // out of memory, below
    } catch (...) {
      std::abort();  // any other fault stays a crash
    }
  }
  // Without an exception: the one that was to say memory ran out could not be made.
  (void)std::fflush(stdout);  // the stop goes on even when this fails
  const Stop& row = STOPS[static_cast<std::size_t>(Failure::OutOfMemory)];
  const std::size_t at = row.what.find("{}");
  const std::string_view stage = memory_stage;
  for (std::string_view part : {row.what.substr(0, at), stage, row.what.substr(at + 2), row.tail})
    (void)std::fwrite(part.data(), 1, part.size(), stderr);
  platform::remove_registered_files();
  std::_Exit(EXIT_STOPPED);
}

}  // namespace

const char* set_memory_stage(const char* name) { return std::exchange(memory_stage, name); }

void stop_when_memory_runs_out() { std::set_terminate(on_terminate); }

void warn_not_removed(const std::string& path, int error) {
  to_stderr(stop_text_of(kNotRemoved, {path, platform::reason(error)}));
}

void stop(Failure id, std::initializer_list<std::string_view> fills) {
  to_stderr(stop_text(id, fills));
  scratch().remove_all();
  std::exit(EXIT_STOPPED);
}

}  // namespace keldy
