#include <cstdio>

#include "driver/run.h"

int main(int argc, char** argv) {
  const int status = keldy::driver::run(argc, argv);
  // Output that cannot be written (a full disk behind a redirection) is a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 1;
  return status;
}
