// A small file system of its own for a test: a tmpfs mounted on a fresh directory.
// Mounting needs root on Linux, and Windows has no such thing; tests skip when it
// cannot be had (see why_not()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace keldy::testing {

class Tmpfs {
 public:
  /// Mounts a tmpfs with the mount `options` (e.g. "size=64k") and `flags` on the new
  /// directory `at`; throws std::system_error when it cannot.
  Tmpfs(std::filesystem::path at, const std::string& options, unsigned long flags = 0);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::filesystem::path& path() const { return at_; }

  /// Bytes available to an ordinary user, measured now.
  std::uint64_t free_bytes() const;

  /// Empty when this process may mount a tmpfs in `probe_dir`, else why not.
  static std::string why_not(const std::filesystem::path& probe_dir);

 private:
  std::filesystem::path at_;
};

}  // namespace keldy::testing
