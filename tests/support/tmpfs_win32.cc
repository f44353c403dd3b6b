/*
 * Takes the place of the tmpfs mount on Windows, where none can be made: the constructor throws
 * ENOSYS and why_not returns a reason without probing.
 */
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "support/tmpfs.h"

namespace keldy::testing {

Tmpfs::Tmpfs(std::filesystem::path at, const std::string& /*options*/, unsigned long /*flags*/)
    : at_(std::move(at)) {
  throw std::system_error(ENOSYS, std::generic_category(), "no tmpfs on Windows");
}

// Has nothing to unmount, since a constructor that throws leaves no object to destroy.
Tmpfs::~Tmpfs() = default;

std::uint64_t Tmpfs::free_bytes() const { throw std::logic_error("no tmpfs on Windows"); }

std::string Tmpfs::why_not(const std::filesystem::path& /*probe_dir*/) {
  return "no small drive can be made here on Windows; the drive figure of the message is "
         "tested with a sparse text larger than the free space, and WineFullDisk mounts a "
         "tmpfs for keldy.exe from the Linux side";
}

}  // namespace keldy::testing
