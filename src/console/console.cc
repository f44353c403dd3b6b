#include "console/console.h"

namespace keldy {

void to_stderr(platform::System& sys, std::string_view text) {
  // Whether standard output took what it held is for the flush at the end to tell.
  (void)sys.flush_stdout();
  sys.write_stderr(text);
}

void to_stdout(platform::System& sys, std::string_view text) { sys.write_stdout(text); }

int flush_stdout(platform::System& sys) { return sys.flush_stdout(); }

}  // namespace keldy
