// The one owner of the run's temporary files: the private work directory that holds
// the column files (and the copy of a text read as a stream), and the unfinished
// worksheet beside its final path. Both lie in the worksheet's directory, which it
// holds open from the pre-flight on: they are made, renamed and removed relative to
// it, wherever it is moved meanwhile. Whatever way the run ends, they go through here.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "platform/system.h"

namespace keldy {

/// The name of the column file of index `n`: `n` in decimal, then ".TMP".
std::string column_file_name(int n);

/// The name of the unfinished worksheet for the worksheet path `target` (links
/// followed), with the random `suffix`: beside it, hidden, 16 bytes longer at most.
/// A `kind` of five letters other than "keldy" names another temporary file of the
/// same length.
std::string temporary_worksheet_name(const std::string& target, const std::string& suffix,
                                     const std::string& kind = "keldy");

class Scratch {
 public:
  /// The owner of one run's files on `sys`.
  explicit Scratch(platform::System& sys) : sys_(&sys) {}
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  /// Holds the directory of `target`, the path the finished worksheet goes to (symbolic
  /// links followed), open until the run ends. 0, or the errno of the opening.
  [[nodiscard]] int hold_directory(const std::string& target);
  /// The worksheet's directory, held open; its name is the path's part before the
  /// worksheet's own name ("" for the current directory).
  platform::File& directory() { return parent_; }

  /// Creates the work directory in the worksheet's directory, mode 0700. Stops the run
  /// when it cannot be created.
  void make_work_directory();
  /// True once the work directory is made.
  bool has_work_directory() const { return !dir_.name.empty(); }
  /// Column files up to the index `last_column` may lie in the work directory from now.
  void expect_columns(int last_column);
  /// The path of `name` inside the work directory, for messages and the test system.
  std::string in_work_directory(const std::string& name) const;
  /// The work directory, open.
  platform::File& work_directory() { return dir_; }
  /// Opens `name` in the work directory.
  platform::Result<platform::File> open_in_work_directory(const std::string& name,
                                                          platform::Mode mode);
  /// Removes the column files 0 to the last index by name; warns of each that cannot be
  /// removed. The work directory stays, for a split that starts over.
  void remove_column_files();
  /// Removes the column files and the text's copy by name, then the work directory;
  /// warns of each that cannot be removed, and of a work directory that is gone.
  void remove_work_directory();

  /// Creates the unfinished worksheet, mode 0600, in the worksheet's directory, and
  /// keeps it open until it is published or removed; `target` finds the directory when
  /// none is held yet. 0, or the errno of what failed.
  [[nodiscard]] int create_worksheet(const std::string& target);
  /// The unfinished worksheet, open for writing.
  platform::File& worksheet() { return sheet_; }
  /// The path the finished worksheet goes to: the given one, symbolic links followed.
  const std::string& target() const { return target_; }
  /// The worksheet's path as create_worksheet() was given it: what its stops name.
  const std::string& worksheet_path() const { return given_; }
  /// Creates the unfinished worksheet and removes it again: 0 when it can be made
  /// and removed beside the target, else the errno of its creation or its removal
  /// (which is warned of). For the pre-flight, after hold_directory().
  [[nodiscard]] int probe_worksheet();
  /// Readies the finished worksheet to go in place, before the signals are held. A new
  /// one gets the mode of a new file; one that replaces a file gets that file's owner
  /// and group where this user may give them, its permission bits less set-user-ID,
  /// set-group-ID and sticky, and its extended attributes, its access ACL (or none)
  /// among them, but for security.capability and trusted.*. A file that a rename
  /// would make another file (one with more than one name, or one in a sticky
  /// directory that this user may not replace there), or whose attributes the new one
  /// cannot be given, is to be written over in place: it is opened and locked now
  /// (again, should another file lie under the name once the lock is had), and a
  /// run that must wait for another program's lock on it says so once on standard
  /// error, naming it `shown`. Stops the run when any of it fails.
  void prepare_publish(const std::string& shown);
  /// Puts the finished worksheet in place, prepared as above (prepared now unless it
  /// was): renamed over the target, on the disk first when it replaces one; or written
  /// over the old file in place, from the complete worksheet on the disk, once room for
  /// it is reserved, all under the lock. Stops the run when any of it fails; the
  /// caller holds the signals from here on.
  void publish_worksheet();

  /// True when the worksheet goes to the disk before it is put in place: it replaces a
  /// file. Known once the pre-flight is done.
  bool syncs_worksheet() const { return replacing_; }

  /// Removes every temporary file of the run: the stop path.
  void remove_all();

 private:
  int create_temporary(const std::string& kind);
  // Removes the unfinished worksheet, if any; 0, or the errno of a removal that
  // failed, which it warns of.
  [[nodiscard]] int remove_worksheet();
  bool give_identity();
  void take_turn(const std::string& shown);
  void write_in_place();

  platform::System* sys_;
  std::optional<std::mt19937_64> names_;  // the unfinished worksheet's suffix, seeded when needed
  platform::File parent_;
  std::string target_, target_name_;  // the target's path, and its name in parent_
  std::string given_;                 // the worksheet's path as the user gave it
  platform::File dir_;
  std::string dir_name_;  // the work directory's name in parent_
  int last_column_ = -1;
  platform::File sheet_;
  std::string sheet_name_;  // the unfinished worksheet's name in parent_
  unsigned final_permissions_ = 0;
  bool replacing_ = false;
  bool in_place_ = false;
  bool prepared_ = false;
  platform::FileInfo old_;   // what the target was, when replacing
  platform::File old_file_;  // the target, open and locked, when it is written in place
};

}  // namespace keldy
