#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/system.h"

namespace keldy::platform {
namespace {

FileInfo from_stat(const struct stat& st) {
  FileInfo fi;
  fi.exists = true;
  fi.regular = S_ISREG(st.st_mode);
  fi.directory = S_ISDIR(st.st_mode);
  fi.device = static_cast<std::uint64_t>(st.st_dev);
  fi.inode = static_cast<std::uint64_t>(st.st_ino);
  fi.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  fi.permissions = static_cast<unsigned>(st.st_mode) & 07777u;
  return fi;
}

class PosixSystem final : public System {
 public:
  std::string current_directory() override {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::string(".") : here.string();
  }

  std::optional<std::uint64_t> free_space() override {
    struct statvfs vfs {};
    if (::statvfs(".", &vfs) != 0) return fail<std::uint64_t>();
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  }

  std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  double precise_now() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }

  std::optional<File> open(const std::string& name, Mode mode) override {
    // A text that is a FIFO must not block the run: reads never wait.
    int flags = O_CLOEXEC;
    switch (mode) {
      case Mode::Read:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
      case Mode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
      case Mode::Create:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    int fd;
    do {
      fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail<File>();
    return File{fd, name};
  }

  FileInfo info(File& f) override {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return remember(FileInfo{});
    return from_stat(st);
  }

  FileInfo info(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return remember(FileInfo{});
    return from_stat(st);
  }

  std::optional<std::size_t> read(File& f, std::span<std::uint8_t> into) override {
    for (;;) {
      const ssize_t got = ::read(f.fd, into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fail<std::size_t>();
    }
  }

  bool write(File& f, std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = ::write(f.fd, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return remember(false);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
  }

  bool close(File& f) override {
    const int fd = f.fd;
    f.fd = -1;
    // After EINTR the descriptor is gone on Linux: closing again could close another.
    return ::close(fd) == 0 || remember(errno == EINTR);
  }

  bool set_permissions(File& f, unsigned permissions) override {
    return ::fchmod(f.fd, static_cast<mode_t>(permissions)) == 0 || remember(false);
  }

  bool remove(const std::string& name) override {
    return ::unlink(name.c_str()) == 0 || remember(false);
  }

  bool rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 || remember(false);
  }

  std::optional<std::string> make_private_directory(const std::string& prefix) override {
    std::string name = prefix + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return fail<std::string>();
    return name;
  }

  bool remove_tree(const std::string& name) override {
    std::error_code ec;
    std::filesystem::remove_all(name, ec);
    errno = ec.value();
    return !ec || remember(false);
  }

  std::string resolve_links(const std::string& path) override {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
      if (n <= 0) return at;
      target.resize(static_cast<std::size_t>(n));
      const std::filesystem::path link(at);
      at = target.front() == '/' ? target : (link.parent_path() / target).string();
    }
    return at;
  }

  std::size_t open_files_allowed() override {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return static_cast<std::size_t>(rl.rlim_cur);
  }

  std::string last_error() override { return std::strerror(error_); }

 private:
  template <typename T>
  std::optional<T> fail() {
    error_ = errno;
    return std::nullopt;
  }
  template <typename T>
  T remember(T value) {
    error_ = errno;
    return value;
  }

  int error_ = 0;
};

}  // namespace

System& real() {
  static PosixSystem system;
  return system;
}

}  // namespace keldy::platform
