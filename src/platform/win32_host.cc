#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/host.h"
#include "platform/win32_support.h"

namespace keldy::platform {

void open_standard_descriptors() {}

bool standard_input_was_closed() { return false; }

bool leads_through_standard_input(const std::string& /*path*/) { return false; }

// The arguments as Windows holds them, in UTF-16, so that any file name arrives whole.
// Standard output and standard error carry the same bytes as on Linux: no carriage
// returns are added.
std::vector<std::string> command_line(int argc, char** argv) {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  // Standard error redirected to a file is buffered by the C runtime: unbuffered, its
  // lines keep their place among those of standard output.
  (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

// Both slashes separate names, and "C:name" names a file in drive C's current directory.
std::size_t name_start(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

}  // namespace keldy::platform
