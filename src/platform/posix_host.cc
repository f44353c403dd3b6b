#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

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

bool leads_through_standard_input(const std::string& path) {
  // The directories of this process's descriptors, however they are reached:
  // /proc/self/fd or /proc/<pid>/fd, the thread's /proc/thread-self/fd, or the same
  // through a bind mount of /proc elsewhere. A /proc mounted anew elsewhere gives them
  // other inodes: `dir`, which holds no link, is one there when the root of its own
  // /proc, two or four names up, calls it self's or thread-self's.
  const auto descriptors = [](const std::string& dir) {
    struct stat d {};
    if (::stat(dir.c_str(), &d) != 0) return false;
    const std::string mine[] = {"/proc/self/fd", "/proc/thread-self/fd", dir + "/../../self/fd",
                                dir + "/../../thread-self/fd", dir + "/../../../../thread-self/fd"};
    return std::any_of(std::begin(mine), std::end(mine), [&](const std::string& m) {
      struct stat o {};
      return ::stat(m.c_str(), &o) == 0 && o.st_dev == d.st_dev && o.st_ino == d.st_ino;
    });
  };
  // The names still to walk, and the walked part, which holds no link. A relative path
  // starts in the current directory, and the walked part is then relative too: ".."
  // at its start goes on up as the system would.
  std::deque<std::string> names;
  const auto push_front = [&](std::string_view p) {
    std::deque<std::string> parts;
    for (std::size_t at = 0; at <= p.size();) {
      const std::size_t end = std::min(p.find('/', at), p.size());
      if (end > at) parts.emplace_back(p.substr(at, end - at));
      at = end + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  push_front(path);
  std::string walked = path.starts_with('/') ? "/" : "";
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    const std::string here = walked.empty() ? std::string(".") : walked;
    if (name == "..") {  // the walked part holds no link: its parent is what it reads
      walked = here == "/" ? here : here + "/..";
      continue;
    }
    std::string next = here;
    if (next != "/") next += '/';
    next += name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      walked = next;
      continue;
    }
    if (name == "0" && descriptors(here)) return true;
    if (++links > 40) return false;  // the system's own bound: a loop
    char target[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
    // Another descriptor's entry that names no file ("pipe:[...]") reads as a relative
    // name that is not there: the walk ends at it.
    const std::string_view to(target, static_cast<std::size_t>(n));
    if (to.starts_with('/')) walked.assign(1, '/');
    push_front(to);
  }
  return false;
}

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::size_t name_start(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace keldy::platform
