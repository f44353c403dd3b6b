#pragma once

#include "platform/system.h"

namespace keldy::driver {

/// The usage text, written on standard error for a wrong argument count and on
/// standard output for `keldy --help`.
extern const char* const kUsage;

/// The one line `keldy --version` writes: the program's name and version.
extern const char* const kVersion;

/// A whole run for the command line `argv`; the exit status of a run that ends here.
int run(int argc, const char* const* argv, platform::System& sys = platform::real());

}  // namespace keldy::driver
