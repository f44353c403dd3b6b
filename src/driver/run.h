#pragma once

#include "platform/system.h"

namespace keldy::driver {

/// The usage text, written on standard error for a wrong argument count.
extern const char* const kUsage;

/// A whole run for the command line `argv`; the exit status of a run that ends here.
int run(int argc, const char* const* argv, platform::System& sys = platform::real());

}  // namespace keldy::driver
