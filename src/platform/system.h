// Everything keldy asks of the machine. The real one is POSIX; tests pass a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace keldy::platform {

/// How a file is opened.
enum class Mode {
  Read,    ///< an existing file, for reading
  Append,  ///< created when absent (0666 less the umask), every write at its end
  Create,  ///< a new file that must not exist yet (0666 less the umask), for writing
};

/// An open file. The fake keys on `name`.
struct File {
  int fd = -1;
  std::string name;
};

/// What a path names, as far as keldy cares.
struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  std::uint64_t device = 0, inode = 0;
  std::uint64_t size = 0;
  unsigned permissions = 0;  ///< the low twelve mode bits
};

class System {
 public:
  virtual ~System() = default;

  /// The directory that holds the current directory's files, for the user's eyes.
  virtual std::string current_directory() = 0;
  /// Bytes available to this user on the file system of the current directory.
  virtual std::optional<std::uint64_t> free_space() = 0;
  /// Calendar time in whole seconds.
  virtual std::int64_t now() = 0;
  /// Seconds since some fixed moment, with all the precision the machine has.
  virtual double precise_now() = 0;

  virtual std::optional<File> open(const std::string& name, Mode mode) = 0;
  /// Information on an open file.
  virtual FileInfo info(File& f) = 0;
  /// Information on a path, following symbolic links; `exists` false when absent.
  virtual FileInfo info(const std::string& path) = 0;
  /// Bytes read into `into`, 0 at the end of the file; nullopt on a read error.
  virtual std::optional<std::size_t> read(File& f, std::span<std::uint8_t> into) = 0;
  /// True when every byte was written.
  [[nodiscard]] virtual bool write(File& f, std::span<const std::uint8_t> bytes) = 0;
  /// True when the file was closed and everything written to it was accepted.
  [[nodiscard]] virtual bool close(File& f) = 0;
  /// Sets the permission bits of an open file.
  [[nodiscard]] virtual bool set_permissions(File& f, unsigned permissions) = 0;

  [[nodiscard]] virtual bool remove(const std::string& name) = 0;
  [[nodiscard]] virtual bool rename(const std::string& from, const std::string& to) = 0;
  /// Creates a fresh directory `prefix` + six random characters, mode 0700; its name.
  virtual std::optional<std::string> make_private_directory(const std::string& prefix) = 0;
  /// Removes a directory and everything in it.
  [[nodiscard]] virtual bool remove_tree(const std::string& name) = 0;
  /// The path a chain of symbolic links ends at; `path` itself when it is no link.
  virtual std::string resolve_links(const std::string& path) = 0;

  /// Descriptors this process may hold open at once.
  virtual std::size_t open_files_allowed() = 0;

  /// Text of the reason the last failed call of this system failed.
  virtual std::string last_error() = 0;
};

/// The machine itself.
System& real();

}  // namespace keldy::platform
