/*
 * Mounts nothing and creates no directory: `why_` is set from the start, so mounted() is false,
 * and callers must check it before free_bytes(), which throws.
 */
#include <stdexcept>

#include "e2e/small_disk.h"

namespace keldy::testing {

SmallFileSystem::SmallFileSystem(const std::filesystem::path& where, const std::string& /*size*/)
    : path_(where),
      why_(
          "no small drive can be made here on Windows; the drive figure of the message is "
          "tested with a sparse text larger than the free space") {}

SmallFileSystem::~SmallFileSystem() = default;

std::uint64_t SmallFileSystem::free_bytes() const {
  throw std::logic_error("no small drive on Windows");
}

}  // namespace keldy::testing
