/*
 * Makes the directory with mkdtemp and deletes the tree in the destructor, using error codes there
 * so that cleaning up does not throw on a file system error.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace keldy::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(Enter enter) {
  // Needs a writable string, since mkdtemp puts the final name over the X's.
  std::string name = (fs::temp_directory_path() / "keldy-test-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = fs::canonical(name);
  if (enter == Enter::Yes) {
    home_ = fs::current_path();
    fs::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Goes back first, so the process is not left in a deleted directory.
  if (!home_.empty()) fs::current_path(home_, ec);
  fs::remove_all(path_, ec);
  if (!ec) return;
  // A test may have taken the write permission away from a directory in here.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator visits only what is inside path_, not path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace keldy::testing
