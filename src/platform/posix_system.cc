#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>

#include "platform/host.h"
#include "platform/signals.h"
#include "platform/stdio_streams.h"
#include "platform/system.h"

namespace keldy::platform {
namespace {

FileInfo from_stat(const struct stat& st) {
  FileInfo fi;
  fi.exists = true;
  fi.regular = S_ISREG(st.st_mode);
  fi.directory = S_ISDIR(st.st_mode);
  fi.stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
  fi.block_device = S_ISBLK(st.st_mode);
  fi.device = static_cast<std::uint64_t>(st.st_dev);
  fi.inode = static_cast<std::uint64_t>(st.st_ino);
  fi.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  fi.permissions = static_cast<unsigned>(st.st_mode) & 07777u;
  fi.links = static_cast<std::uint64_t>(st.st_nlink);
  fi.owner = static_cast<std::uint32_t>(st.st_uid);
  fi.group = static_cast<std::uint32_t>(st.st_gid);
  return fi;
}

// The magic number of the file system that holds the open file `fd`; 0 when unknown.
unsigned long file_system_type(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

constexpr unsigned long kFuse = 0x65735546;

// True when the open file `fd` lies on a file system that makes its files up as they
// are read and gives each the size of a page, or 0, whatever it holds.
bool on_made_up_file_system(int fd) {
  // The magic numbers of <linux/magic.h>, spelled out: older headers lack some.
  constexpr unsigned long kMadeUp[] = {
      0x9fa0,      // procfs
      0x62656572,  // sysfs
      0x64626720,  // debugfs
      0x62656570,  // configfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
  };
  const unsigned long type = file_system_type(fd);
  return std::find(std::begin(kMadeUp), std::end(kMadeUp), type) != std::end(kMadeUp);
}

// The errno of the call that just failed, as a result.
Errno failed() { return Errno{errno}; }

int open_retrying(const char* path, int flags, mode_t mode = 0, int dir = AT_FDCWD) {
  int fd;
  do {
    fd = ::openat(dir, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes a descriptor whose closing can lose nothing: one only read or looked at.
void close_quietly(int fd) { (void)::close(fd); }

int open_flags(Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read:
      flags |= O_RDONLY | O_NONBLOCK;  // a FIFO must not block the run: reads never wait
      break;
    case Mode::ReadWaiting:
      flags |= O_RDONLY;
      break;
    case Mode::Append:
      flags |= O_WRONLY | O_APPEND;
      break;
    case Mode::Create:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Mode::Rewrite:
      // Read too: where the file system cannot reserve room, the C library reads the
      // file's blocks to find those it must fill. A file this user may only write is
      // written all the same. Never through a link that took the file's place.
      flags |= O_RDWR | O_NOFOLLOW;
      break;
  }
  return flags;
}

// Opens `name` relative to the directory `dir` (AT_FDCWD for the current one).
Result<File> open_at(int dir, const std::string& name, Mode mode, std::string shown) {
  const int flags = open_flags(mode);
  int fd = open_retrying(name.c_str(), flags, 0600, dir);
  if (fd < 0 && mode == Mode::Rewrite && errno == EACCES)
    fd = open_retrying(name.c_str(), (flags & ~O_ACCMODE) | O_WRONLY, 0600, dir);
  if (fd < 0) return failed();
  // The umask may take bits away from a new file; keldy's own files need all of 0600.
  if (mode == Mode::Create && ::fchmod(fd, 0600) != 0 && !permissions_not_kept(errno)) {
    const Errno e = failed();
    close_quietly(fd);
    (void)::unlinkat(dir, name.c_str(), 0);  // created just now, empty
    return e;
  }
  return File{fd, std::move(shown)};
}

// An errno that says the file system keeps no such thing as was asked of it.
bool not_kept(int error) { return error == ENOTSUP || error == ENOSYS || error == ENOLCK; }

// What `get` (the list or one value, at most `room` bytes into `into`) gives, grown
// until it fits: a value may grow between asking its size and reading it.
template <typename Get>
Result<std::string> read_grown(Get get) {
  std::string bytes;
  for (;;) {
    const ssize_t need = get(nullptr, 0);
    if (need < 0) return failed();
    // Asked again with no room, the system would give the size it has grown to, and
    // none of its bytes.
    if (need == 0) return bytes;
    bytes.resize(static_cast<std::size_t>(need));
    const ssize_t got = get(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return failed();
  }
}

std::string random_name(const std::string& prefix) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 gen{std::random_device{}()};
  std::string name = prefix;
  for (int i = 0; i < 6; ++i) name += kChars[gen() % (sizeof kChars - 1)];
  return name;
}

class PosixSystem final : public System {
 public:
  Result<File> open_directory(const std::string& prefix) override {
    // O_PATH: a directory this user may write and search but not list still serves.
    const int fd =
        open_retrying(prefix.empty() ? "." : prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed();
    return File{fd, prefix};
  }

  std::string directory_figure(File& dir) override {
    const std::string entry = "/proc/self/fd/" + std::to_string(dir.fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
    if (n > 0 && static_cast<std::size_t>(n) < target.size() && target.front() == '/') {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    // Without /proc: the path it was opened by, made absolute.
    std::error_code ec;
    auto here = std::filesystem::absolute(dir.name.empty() ? "." : dir.name, ec);
    return ec ? dir.name : here.lexically_normal().string();
  }

  std::optional<std::uint64_t> free_space(File& dir) override {
    struct statvfs vfs {};
    if (::fstatvfs(dir.fd, &vfs) != 0) return std::nullopt;
    // A sparse file system may offer more than 64 bits count: as much as they do.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                               static_cast<std::uint64_t>(vfs.f_frsize), &bytes))
      return std::numeric_limits<std::uint64_t>::max();
    return bytes;
  }

  Now now() override {
    using namespace std::chrono;
    return {static_cast<std::int64_t>(std::time(nullptr)),
            duration<double>(steady_clock::now().time_since_epoch()).count()};
  }

  Result<File> open(const std::string& name, Mode mode) override {
    return open_at(AT_FDCWD, name, mode, name);
  }

  Result<File> open_in(File& dir, const std::string& name, Mode mode) override {
    return open_at(dir.fd, name, mode, path_in(dir, name));
  }

  Result<File> standard_input() override {
    // Closed as the program started, it holds /dev/null now: no text of the user's.
    if (standard_input_was_closed()) return Errno{EBADF};
    // A descriptor of its own: closing it leaves descriptor 0 as it was.
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return failed();
    return File{fd, "-"};
  }

  Result<FileInfo> info(File& f) override {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return failed();
    FileInfo fi = from_stat(st);
    fi.made_up = fi.regular && on_made_up_file_system(f.fd);
    return fi;
  }

  bool leads_to_closed_standard_input(const std::string& path) override {
    return standard_input_was_closed() && leads_through_standard_input(path);
  }

  Result<File> create_unnamed(File& dir, const std::string& name) override {
    int fd = open_retrying(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600, dir.fd);
    // A file system without unnamed files says EOPNOTSUPP; a kernel that does not know
    // them opens "." as the directory it is, and refuses to write it.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
      if (file_system_type(dir.fd) == kFuse) return Errno{EOPNOTSUPP};
      // A name for an instant, the signals held: no handler runs while it has one.
      SignalsHeld held;
      fd = open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600, dir.fd);
      if (fd >= 0 && ::unlinkat(dir.fd, name.c_str(), 0) != 0) {
        const Errno e = failed();
        close_quietly(fd);  // empty; its name is removed with the directory
        return e;
      }
    }
    if (fd < 0) return failed();
    return File{fd, path_in(dir, name)};
  }

  Result<FileInfo> info_in(File& dir, const std::string& name) override {
    struct stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Result<FileInfo>(FileInfo{}) : Result<FileInfo>(failed());
    return from_stat(st);
  }

  Result<Place> locate(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Place{path, FileInfo{}};
      return failed();
    }
    if (!S_ISLNK(st.st_mode)) return Place{path, from_stat(st)};
    // The system walks the links, with its own limits and protections; what it
    // reached is then named by the descriptor's entry in /proc.
    const int fd = open_retrying(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return failed();
    Place place;
    if (::fstat(fd, &st) != 0) {
      const Errno e = failed();
      close_quietly(fd);
      return e;
    }
    place.info = from_stat(st);
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
    const Errno e = failed();
    close_quietly(fd);
    if (n < 0) return e;
    if (static_cast<std::size_t>(n) >= target.size()) return Errno{ENAMETOOLONG};
    // A pipe or a socket that has no name, such as /dev/stdout may lead to: what it is
    // decides, and the path stays as given.
    if (n == 0 || target.front() != '/') return Place{path, place.info};
    target.resize(static_cast<std::size_t>(n));
    place.path = std::move(target);
    return place;
  }

  int check_writable(const std::string& path) override {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    // An append-only or immutable file passes the permission bits, but neither a
    // rename nor a write from its start may replace it. Its attributes are read
    // through a descriptor; a file this user may not read has none to tell.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    int attributes = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0;
    close_quietly(fd);
    return known && (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0 ? EPERM : 0;
  }

  int check_creatable(const std::string& path) override {
    const auto at = path.rfind('/');
    const std::string name = at == std::string::npos ? path : path.substr(at + 1);
    if (path.size() >= PATH_MAX || name.size() > NAME_MAX) return ENAMETOOLONG;
    const std::string dir = at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  }

  Result<std::size_t> read(File& f, std::span<std::uint8_t> into) override {
    for (;;) {
      const ssize_t got = ::read(f.fd, into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by whoever handed it over, such as standard
        // input: the bytes are waited for as on a blocking one.
        pollfd ready{f.fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return failed();
        continue;
      }
      if (errno != EINTR) return failed();
    }
  }

  int rewind(File& f) override { return ::lseek(f.fd, 0, SEEK_SET) == 0 ? 0 : errno; }

  int write(File& f, std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = ::write(f.fd, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return 0;
  }

  int sync(File& f) override {
    int r;
    do {
      r = ::fsync(f.fd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }

  void start_writeback(File& f) override {
    // A failure here is the sync's to report.
    (void)::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  int close(File& f) override {
    const int fd = f.fd;
    f.fd = -1;
    // After EINTR the descriptor is gone on Linux: closing again could close another.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

  int set_permissions(File& f, unsigned permissions) override {
    return ::fchmod(f.fd, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
  }

  unsigned new_file_permissions() override {
    // The umask is read only by setting it; the process has one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
  }

  int rename_in(File& dir, const std::string& from, const std::string& to) override {
    return ::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) == 0 ? 0 : errno;
  }

  int sync_directory(File& dir) override {
    // The held descriptor only names the directory; syncing needs one that reads it.
    const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, dir.fd);
    if (fd < 0) return errno;
    File f{fd, dir.name};
    const int e = sync(f);
    close_quietly(fd);
    return e;
  }

  Result<File> make_private_directory(File& parent, const std::string& prefix) override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = random_name(prefix);
      if (::mkdirat(parent.fd, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;  // a name taken by chance
        return failed();
      }
      // Whatever the umask took away, the run must list nothing but may create, read
      // and remove its files there.
      int fd = -1;
      if ((::fchmodat(parent.fd, name.c_str(), 0700, 0) != 0 && !permissions_not_kept(errno)) ||
          (fd = open_retrying(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, parent.fd)) <
              0) {
        const Errno e = failed();
        (void)::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);  // empty, made just now
        return e;
      }
      return File{fd, path_in(parent, name)};
    }
    return Errno{EEXIST};
  }

  int remove_from(File& dir, const std::string& name) override {
    return ::unlinkat(dir.fd, name.c_str(), 0) == 0 ? 0 : errno;
  }

  int remove_directory(File& parent, const std::string& name, File& dir) override {
    close_quietly(dir.fd);
    dir.fd = -1;
    return ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }

  int set_owner(File& f, const FileInfo& like) override {
    const auto uid = static_cast<uid_t>(like.owner);
    const auto gid = static_cast<gid_t>(like.group);
    if (::fchown(f.fd, uid, gid) == 0) return 0;
    const int e = errno;
    // A user may give a file of its own any group it belongs to.
    return e == EPERM && ::fchown(f.fd, static_cast<uid_t>(-1), gid) == 0 ? 0 : e;
  }

  bool may_rename_over(const std::string& path, const FileInfo& info) override {
    const auto at = path.rfind('/');
    const std::string dir = at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_ISVTX) == 0) return true;
    const uid_t me = ::geteuid();
    return me == 0 || me == st.st_uid || me == static_cast<uid_t>(info.owner);
  }

  int reserve(File& f, std::uint64_t size) override {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    int e;
    do {
      e = ::posix_fallocate(f.fd, 0, static_cast<off_t>(size));
    } while (e == EINTR);
    return e;
  }

  int resize(File& f, std::uint64_t size) override {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    int r;
    do {
      r = ::ftruncate(f.fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }

  int lock(File& f, bool wait) override {
    // Both kinds, as other programs take one or the other, and in the same order in
    // every run, so that no two runs hold one each. A kind the file system does not
    // keep is passed over.
    int r;
    do {
      r = ::flock(f.fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    const int by_flock = r == 0 ? 0 : errno;
    if (by_flock != 0 && !not_kept(by_flock) && by_flock != EINVAL) return by_flock;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;  // from the start to any end: the whole file
    do {
      r = ::fcntl(f.fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    const int by_fcntl = errno;
    if (by_fcntl == EAGAIN || by_fcntl == EACCES) return EWOULDBLOCK;
    if (not_kept(by_fcntl) || by_fcntl == EINVAL) return by_flock;  // 0 when flock holds it
    return by_fcntl;
  }

  Result<std::vector<Attribute>> attributes_in(File& dir, const std::string& name) override {
    // No call reads the attributes of a name relative to a directory: through the
    // directory's entry in /proc the name is found wherever the directory was moved,
    // and by the path it was opened by where there is no /proc.
    std::string path = "/proc/self/fd/" + std::to_string(dir.fd) + "/" + name;
    if (::access("/proc/self/fd", X_OK) != 0) path = path_in(dir, name);
    auto names = read_grown(
        [&](char* into, std::size_t room) { return ::llistxattr(path.c_str(), into, room); });
    if (!names) {
      if (not_kept(names.error())) return std::vector<Attribute>{};
      return Errno{names.error()};
    }
    std::vector<Attribute> attributes;
    for (std::size_t at = 0; at < names->size();) {
      const std::size_t end = std::min(names->find('\0', at), names->size());
      std::string attribute = names->substr(at, end - at);
      at = end + 1;
      if (attribute.empty()) continue;
      auto value = read_grown([&](char* into, std::size_t room) {
        return ::lgetxattr(path.c_str(), attribute.c_str(), into, room);
      });
      if (!value && value.error() == ENODATA) continue;  // removed since it was listed
      if (!value) return Errno{value.error()};
      attributes.push_back({std::move(attribute), std::move(*value)});
    }
    return attributes;
  }

  int set_attribute(File& f, const Attribute& attribute) override {
    if (::fsetxattr(f.fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(),
                    0) == 0)
      return 0;
    const int e = errno;
    // A label that a security module gave the file already, which this user may not
    // set, is as it should be.
    auto held = read_grown([&](char* into, std::size_t room) {
      return ::fgetxattr(f.fd, attribute.name.c_str(), into, room);
    });
    return held && *held == attribute.value ? 0 : e;
  }

  int remove_attribute(File& f, const std::string& name) override {
    if (::fremovexattr(f.fd, name.c_str()) == 0) return 0;
    return errno == ENODATA || not_kept(errno) ? 0 : errno;
  }

  std::size_t open_files_left() override {
    struct rlimit rl {};
    std::size_t limit = 1u << 20;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      limit = static_cast<std::size_t>(rl.rlim_cur);
    return limit - std::min(limit, descriptors_open(limit));
  }

  // Through the C library's buffered streams (stdio_streams.h).
  void write_stdout(std::string_view text) override { stdio::write_stdout(text); }
  int flush_stdout() override { return stdio::flush_stdout(); }
  void write_stderr(std::string_view text) override { stdio::write_stderr(text); }

 private:
  // Descriptors the process holds: those it inherited count as much as its own.
  static std::size_t descriptors_open(std::size_t limit) {
    if (DIR* d = ::opendir("/proc/self/fd")) {
      std::size_t n = 0;
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
      (void)::closedir(d);       // only read
      return n > 0 ? n - 1 : 0;  // less the listing's own
    }
    // Without /proc, each descriptor is asked after, up to a bound that keeps it quick.
    std::size_t n = 0;
    for (int fd = 0; static_cast<std::size_t>(fd) < std::min<std::size_t>(limit, 4096); ++fd)
      if (::fcntl(fd, F_GETFD) != -1) ++n;
    return n;
  }
};

}  // namespace

std::string reason(int error) { return std::strerror(error); }

System& real() {
  static PosixSystem system;
  return system;
}

}  // namespace keldy::platform
