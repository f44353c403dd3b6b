// A small file system of its own for a test: a tmpfs mounted on a fresh directory.
// Mounting needs root; tests skip when it cannot be had (see why_not()).
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace keldy::testing {

class Tmpfs {
 public:
  /// Mounts a tmpfs with the mount `options` (e.g. "size=64k") and `flags` on the new
  /// directory `at`; throws std::system_error when it cannot.
  Tmpfs(std::filesystem::path at, const std::string& options, unsigned long flags = 0)
      : at_(std::move(at)) {
    std::filesystem::create_directory(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", flags, options.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "mount " + at_.string());
  }
  ~Tmpfs() {
    if (::umount2(at_.c_str(), 0) != 0) (void)::umount2(at_.c_str(), MNT_DETACH);  // busy: lazily
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::filesystem::path& path() const { return at_; }

  /// Bytes available to an ordinary user, measured now.
  std::uint64_t free_bytes() const {
    struct statvfs vfs {};
    if (::statvfs(at_.c_str(), &vfs) != 0) throw std::runtime_error("statvfs");
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }

  /// Empty when this process may mount a tmpfs in `probe_dir`, else why not.
  static std::string why_not(const std::filesystem::path& probe_dir) {
    if (::geteuid() != 0) return "mounting a tmpfs needs root";
    try {
      Tmpfs t(probe_dir / "tmpfs-probe", "size=4k");
    } catch (const std::system_error& e) {
      return e.what();
    }
    std::error_code ec;
    std::filesystem::remove(probe_dir / "tmpfs-probe", ec);
    return "";
  }

 private:
  std::filesystem::path at_;
};

}  // namespace keldy::testing
