#include "driver/run.h"
#include "platform/signals.h"
#include "run/failures.h"

int main(int argc, char** argv) {
  // The program's own: tests and the fuzzer run conversions without these handlers.
  keldy::platform::catch_interruptions();
  keldy::stop_when_memory_runs_out();
  return keldy::driver::run(argc, argv, keldy::platform::real());
}
