/*
 * Mounts a tmpfs on a directory it creates and detaches it on destruction. A refused mount does
 * not throw but leaves its reason in `why_`, whose emptiness is what mounted() reports, so the
 * destructor unmounts only what was mounted here.
 */
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "e2e/small_disk.h"

namespace keldy::testing {

SmallFileSystem::SmallFileSystem(const std::filesystem::path& where, const std::string& size)
    : path_(where) {
  std::filesystem::create_directory(path_);
  const std::string options = "size=" + size + ",mode=0755";
  if (::geteuid() != 0)
    why_ = "mounting a tmpfs needs root";
  else if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0)
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
  // Detaching works even while files on it are still open.
  if (mounted()) (void)::umount2(path_.c_str(), MNT_DETACH);  // the directory goes next
}

std::uint64_t SmallFileSystem::free_bytes() const {
  struct statvfs vfs {};
  if (::statvfs(path_.c_str(), &vfs) != 0) throw std::runtime_error("statvfs");
  // Blocks are counted in units of f_frsize: 16 blocks of 4096 give 65536 bytes.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace keldy::testing
