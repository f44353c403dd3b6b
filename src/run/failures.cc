#include "run/failures.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "console/console.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "run/exit_status.h"
#include "run/notices.h"

namespace keldy {

std::string filled(std::string_view text, std::initializer_list<std::string_view> fills) {
  std::string out;
  auto fill = fills.begin();
  for (std::size_t at; (at = text.find("{}")) != std::string_view::npos;) {
    out.append(text.substr(0, at));
    if (fill != fills.end()) out.append(*fill++);
    text.remove_prefix(at + 2);
  }
  out.append(text);
  return out;
}

std::string stop_text(Failure id, std::initializer_list<std::string_view> fills) {
  const Stop& row = STOPS[static_cast<std::size_t>(id)];
  return filled(row.what, fills).append(row.tail);
}

namespace {

// The terminate handler's corner: the stage it names, set by the main thread as the
// stages begin, and the system whose standard error takes the stop. The cell pass's
// worker threads (worksheet/cell_lanes.h) may end up in the handler too, while the
// main thread goes on: the stage is read whole, and only the first thread in writes.
std::atomic<const char*> memory_stage{stage_name(Stage::Publish)};
platform::System* memory_system = nullptr;
std::atomic_flag ending = ATOMIC_FLAG_INIT;

// Nothing here may allocate: the memory is gone.
[[noreturn]] void on_terminate() {
  // Looking at the exception can itself fail for want of memory and end up here again.
  thread_local bool looked = false;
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
  // A second thread waits for the first to end the process.
  while (ending.test_and_set()) std::this_thread::sleep_for(std::chrono::seconds(1));
  platform::System& sys = *memory_system;
  (void)sys.flush_stdout();  // the stop goes on even when this fails
  const Stop& row = STOPS[static_cast<std::size_t>(Failure::OutOfMemory)];
  const std::size_t at = row.what.find("{}");
  const std::string_view stage = memory_stage.load();
  for (std::string_view part : {row.what.substr(0, at), stage, row.what.substr(at + 2), row.tail})
    sys.write_stderr(part);
  platform::remove_registered_files();
  std::_Exit(EXIT_STOPPED);
}

}  // namespace

const char* set_memory_stage(const char* name) { return memory_stage.exchange(name); }

void stop_when_memory_runs_out(platform::System& sys) {
  memory_system = &sys;
  std::set_terminate(on_terminate);
}

void warn_not_removed(platform::System& sys, const std::string& path, int error) {
  to_stderr(sys, filled(notice(Notice::NotRemoved), {path, platform::reason(error)}));
}

void stop(Failure id, std::initializer_list<std::string_view> fills) {
  throw Stopped{id, stop_text(id, fills)};
}

}  // namespace keldy
