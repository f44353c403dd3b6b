// The one owner of the run's temporary files: the private work directory that holds
// the column files, and the unfinished worksheet beside its final path. Whatever way
// the run ends, they go through here.
#pragma once

#include <optional>
#include <string>

#include "platform/system.h"

namespace keldy {

class Scratch {
 public:
  /// Binds the owner to a system; the tests hand in their fake.
  void use(platform::System& sys) { sys_ = &sys; }

  /// Creates the work directory in the current directory, for column files up to the
  /// index `last_column`. Stops the run when it cannot be created.
  void make_work_directory(int last_column);
  /// The path of `name` inside the work directory.
  std::string in_work_directory(const std::string& name) const;
  /// Removes the work directory with everything in it.
  void remove_work_directory();

  /// Creates the unfinished worksheet for `target` in the target's directory, with the
  /// permissions the target has, or those of a new file. Nullopt when it cannot.
  std::optional<platform::File> create_worksheet(const std::string& target);
  /// The path the stages write the unfinished worksheet under.
  const std::string& worksheet() const { return temp_; }
  /// The path the finished worksheet goes to: the given one, symbolic links followed.
  const std::string& target() const { return target_; }
  /// Renames the finished worksheet into place; false when that fails.
  [[nodiscard]] bool publish_worksheet();

  /// Removes every temporary file of the run: the stop path.
  void remove_all();

 private:
  platform::System* sys_ = &platform::real();
  std::string dir_;
  std::string target_, temp_;
};

/// The run's owner.
Scratch& scratch();

}  // namespace keldy
