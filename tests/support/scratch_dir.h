// The one temporary directory of the tests: fresh, private, and removed with all it
// holds when the test is done.
#pragma once

#include <filesystem>

namespace keldy::testing {

class ScratchDir {
 public:
  enum class Enter { No, Yes };
  /// A fresh directory under the system's temporary directory. With Enter::Yes it is
  /// also the process's current directory until the object goes.
  explicit ScratchDir(Enter enter = Enter::No);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }  ///< without symbolic links

 private:
  std::filesystem::path path_;
  std::filesystem::path home_;  // the current directory to go back to; empty if not entered
};

}  // namespace keldy::testing
