/*
 * Creates the directory and, in the destructor, leaves it before deleting it, as Windows refuses
 * to remove a process's current directory.
 */
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/scratch_dir.h"

namespace keldy::testing {
namespace fs = std::filesystem;

// Windows has no mkdtemp: a random name, tried until one is fresh.
ScratchDir::ScratchDir(Enter enter) {
  // Shared by all objects, so each continues the sequence.
  static std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("keldy-test-" + std::to_string(gen()));
    // False means the name was taken, and the loop draws another; other errors throw.
    if (fs::create_directory(candidate)) path_ = fs::canonical(candidate);
  }
  if (path_.empty())
    throw std::runtime_error("no fresh directory under " + fs::temp_directory_path().string());
  if (enter == Enter::Yes) {
    home_ = fs::current_path();
    fs::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!home_.empty()) fs::current_path(home_, ec);
  fs::remove_all(path_, ec);
}

}  // namespace keldy::testing
