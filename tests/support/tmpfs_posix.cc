/*
 * Mounts a tmpfs for the life of an object, so that a test gets a drive whose size the mount
 * options can limit; why_not mounts one briefly to learn whether this process can.
 */
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "support/tmpfs.h"

namespace keldy::testing {

Tmpfs::Tmpfs(std::filesystem::path at, const std::string& options, unsigned long flags)
    : at_(std::move(at)) {
  std::filesystem::create_directory(at_);
  if (::mount("tmpfs", at_.c_str(), "tmpfs", flags, options.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "mount " + at_.string());
}

Tmpfs::~Tmpfs() {
  if (::umount2(at_.c_str(), 0) != 0) (void)::umount2(at_.c_str(), MNT_DETACH);  // busy: lazily
}

std::uint64_t Tmpfs::free_bytes() const {
  struct statvfs vfs {};
  if (::statvfs(at_.c_str(), &vfs) != 0) throw std::runtime_error("statvfs");
  // Widened before the multiplication, so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string Tmpfs::why_not(const std::filesystem::path& probe_dir) {
  if (::geteuid() != 0) return "mounting a tmpfs needs root";
  try {
    // The block unmounts it before the directory is removed. A filesystem_error from creating the
    // directory is a system_error too.
    Tmpfs t(probe_dir / "tmpfs-probe", "size=4k");
  } catch (const std::system_error& e) {
    return e.what();
  }
  std::error_code ec;
  std::filesystem::remove(probe_dir / "tmpfs-probe", ec);
  return "";
}

}  // namespace keldy::testing
