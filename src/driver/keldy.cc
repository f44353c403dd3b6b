#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/host.h"
#include "platform/signals.h"
#include "run/failures.h"

int main(int argc, char** argv) {
  // Before anything is opened or allocated: no file of the run may become standard
  // output, and memory may run out from the first request on.
  keldy::platform::open_standard_descriptors();
  keldy::platform::System& sys = keldy::platform::real();
  keldy::stop_when_memory_runs_out(sys);
  const std::vector<std::string> args = keldy::platform::command_line(argc, argv);
  std::vector<const char*> argv_utf8;
  argv_utf8.reserve(args.size() + 1);
  for (const std::string& arg : args) argv_utf8.push_back(arg.c_str());
  argv_utf8.push_back(nullptr);
  // The program's own: tests and the fuzzer run conversions without these handlers.
  keldy::platform::catch_interruptions();
  return keldy::driver::run(static_cast<int>(args.size()), argv_utf8.data(), sys);
}
