#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace keldy::platform {
namespace {

bool stdin_closed = false;

}  // namespace

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) stdin_closed = true;
    // The lowest free descriptor is this one, those below it being open. Should even
    // this fail, the descriptor stays closed and a later open may take it.
    const int got = ::open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) (void)::close(got);  // opened nothing of the user's
  }
}

bool standard_input_was_closed() { return stdin_closed; }

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::size_t name_start(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace keldy::platform
