#include "driver/run.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  // The program's own: tests and the fuzzer run conversions without these handlers.
  keldy::platform::catch_interruptions();
  return keldy::driver::run(argc, argv);
}
