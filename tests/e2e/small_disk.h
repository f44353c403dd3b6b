// A small file system of a chosen size on a fresh directory, where the system can mount
// one (a tmpfs on Linux, as root); gone when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace keldy::testing {

class SmallFileSystem {
 public:
  /// `size` as mount takes it: "64k".
  SmallFileSystem(const std::filesystem::path& where, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return why_.empty(); }
  /// Why it is not mounted.
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }
  /// Bytes available to an ordinary user, measured now.
  std::uint64_t free_bytes() const;

 private:
  std::filesystem::path path_;
  std::string why_;
};

}  // namespace keldy::testing
