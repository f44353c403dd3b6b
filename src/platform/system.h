// Everything keldy asks of the machine. The real one is POSIX; tests pass a fake.
// Every call that can fail returns the errno of that very call, or carries it in its
// result: there is no "last error" to read later. Standard output alone keeps its first
// failure, as a stream does, for the flush that ends the run to report.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Windows' C library has no number for these, though Windows has the conditions (a disk
// quota exceeded, a network file gone): its build numbers them past the library's own.
#ifndef EDQUOT
#define EDQUOT 1001
#endif
#ifndef ESTALE
#define ESTALE 1002
#endif

namespace keldy::platform {

/// How a file is opened.
enum class Mode {
  Read,         ///< an existing file, for reading; a FIFO's reads never wait
  ReadWaiting,  ///< an existing file, for reading; a pipe's or FIFO's reads wait for data
  Append,       ///< an existing file, every write at its end
  Create,       ///< a new file that must not exist yet, for writing; mode 0600 whatever the umask
  Rewrite,      ///< an existing file (no link to one), for writing over it from its start; no cut
};

/// An open file or directory. The fake keys on `name`.
struct File {
  int fd = -1;
  std::string name;
};

/// What a path names, as far as keldy cares.
struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  /// A pipe, a FIFO, a character device or a socket: bytes that are read once, as
  /// they come. Windows names none by path.
  bool stream = false;
  /// A block device: a disk, never a text. None on Windows.
  bool block_device = false;
  /// A regular file that its file system makes up as it is read (procfs, sysfs,
  /// debugfs, configfs, tracefs, securityfs): its size is not what it holds, and each
  /// reading may give other bytes. Told by info() alone; none on Windows.
  bool made_up = false;
  std::uint64_t device = 0, inode = 0;
  std::uint64_t size = 0;
  unsigned permissions = 0;  ///< the low twelve mode bits
  std::uint64_t links = 1;   ///< the names it has
  std::uint32_t owner = 0, group = 0;
};

/// Where a path leads once the system has followed its symbolic links.
struct Place {
  std::string path;  ///< the path to put a file there under: the given one when it is no link
  FileInfo info;     ///< what lies there; `exists` false when nothing does
};

/// An extended attribute of a file: its name with its namespace ("user.note",
/// "system.posix_acl_access"), and its value as the system holds it.
struct Attribute {
  std::string name, value;
  bool operator==(const Attribute&) const = default;
};

/// A failed call's errno, as a result.
struct Errno {
  int error;
};

/// The path of `name` in the directory `dir` names: after the directory's own name,
/// and a slash between them unless that name is empty or ends where a name begins.
inline std::string path_in(const File& dir, const std::string& name) {
  const std::string& d = dir.name;
  if (d.empty() || d.back() == '/' || d.back() == '\\' || d.back() == ':') return d + name;
  return d + "/" + name;
}

/// A value, or the errno of the call that could not make it; never to be dropped unseen.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}             // NOLINT(google-explicit-constructor)
  Result(Errno e) : error_(e.error != 0 ? e.error : -1) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  /// The errno of the failure; 0 when there is a value.
  int error() const { return error_; }

 private:
  std::optional<T> value_;
  int error_ = 0;
};

/// A moment, read two ways.
struct Now {
  std::int64_t calendar = 0;  ///< calendar time in whole seconds
  double precise = 0;         ///< seconds since some fixed moment, to the machine's precision
};

/// True when `error`, from setting the permission bits of a file or directory keldy has
/// just made, says that its file system keeps no such bits (FAT, exFAT, some FUSE
/// mounts): the file is as private as that file system allows, and the run goes on.
constexpr bool permissions_not_kept(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

/// The system's text for an errno.
std::string reason(int error);

class System {
 public:
  virtual ~System() = default;

  /// Opens the directory `prefix` names ("" for the current one, else a path that
  /// ends where a file's name would begin, such as "out/") and holds it: files are then
  /// made, renamed and removed in it by name relative to it, wherever it is moved.
  /// The File keeps `prefix` as its name, for messages.
  virtual Result<File> open_directory(const std::string& prefix) = 0;
  /// The open directory `dir` as the disk-space message names it: its absolute path;
  /// on Windows the number of its drive (A = 1, B = 2, C = 3), or a share's path.
  virtual std::string directory_figure(File& dir) = 0;
  /// Bytes available to this user on the file system of the open directory `dir`.
  virtual std::optional<std::uint64_t> free_space(File& dir) = 0;
  /// The time now, both ways at once.
  virtual Now now() = 0;

  /// Opens the file `name` by its path, as `mode` says.
  virtual Result<File> open(const std::string& name, Mode mode) = 0;
  /// Opens `name` in the open directory `dir`, as open() does; the File's name is the
  /// directory's followed by `name`.
  virtual Result<File> open_in(File& dir, const std::string& name, Mode mode) = 0;
  /// Standard input, for reading, as a file of its own that close() leaves standard
  /// input open; EBADF when there is none.
  virtual Result<File> standard_input() = 0;
  /// True when descriptor 0 was closed as the program started and `path` leads through
  /// it: through /dev/stdin, /dev/fd/0 or /proc/self/fd/0, its links followed one by
  /// one. The /dev/null that then holds the descriptor is no text of the user's, and
  /// opening the path would open it. Always false on Windows.
  virtual bool leads_to_closed_standard_input(const std::string& path) = 0;
  /// Creates a file in the open directory `dir`, for reading and writing, mode 0600,
  /// that goes when it is closed, however the process ends: it never has a name
  /// (O_TMPFILE), or has `name` only until it is open, the signals held meanwhile; on
  /// Windows it keeps `name` until it is closed, and is deleted then. EOPNOTSUPP on a
  /// FUSE file system without O_TMPFILE, which may lose the bytes of a file whose name
  /// is gone (FAT through fusefat does). The File's name is its path under `name`.
  virtual Result<File> create_unnamed(File& dir, const std::string& name) = 0;
  /// Information on an open file.
  virtual Result<FileInfo> info(File& f) = 0;
  /// What lies at `name` in the open directory `dir`, a link not followed; `exists`
  /// false when nothing does.
  virtual Result<FileInfo> info_in(File& dir, const std::string& name) = 0;
  /// Where `path` leads, its links followed by the system's own walk of the path, so
  /// that a loop of links or a link the system refuses to follow fails here. Nothing
  /// at `path` is no failure; a link that leads nowhere is (ENOENT).
  virtual Result<Place> locate(const std::string& path) = 0;
  /// 0 when this user may write the existing file `path` and replace it, else the
  /// errno: EPERM for a file that only takes appends or none.
  [[nodiscard]] virtual int check_writable(const std::string& path) = 0;
  /// 0 when this user may create a file under the name `path`, else the errno: its
  /// directory must let this user add and remove names, on a file system that takes
  /// writes, and the name be within the system's limits.
  [[nodiscard]] virtual int check_creatable(const std::string& path) = 0;
  /// Bytes read into `into`, 0 at the end of the file.
  virtual Result<std::size_t> read(File& f, std::span<std::uint8_t> into) = 0;
  /// Goes back to the start of a file opened for reading; 0 or the errno.
  [[nodiscard]] virtual int rewind(File& f) = 0;
  /// Writes every byte; 0 or the errno.
  [[nodiscard]] virtual int write(File& f, std::span<const std::uint8_t> bytes) = 0;
  /// Hands what was written to the disk itself; 0 or the errno.
  [[nodiscard]] virtual int sync(File& f) = 0;
  /// Starts handing what was written to the disk, without waiting for it, so that a
  /// sync() to come has less to wait for; a hint, which may do nothing.
  virtual void start_writeback(File& f) { (void)f; }
  /// Closes the file; 0, or the errno when something written to it was not accepted.
  [[nodiscard]] virtual int close(File& f) = 0;
  /// Sets the permission bits of an open file; 0 or the errno.
  [[nodiscard]] virtual int set_permissions(File& f, unsigned permissions) = 0;
  /// The permission bits a new file of this user gets: 0666 less the umask.
  virtual unsigned new_file_permissions() = 0;

  /// Renames `from` to `to`, both in the open directory `dir`; 0 or the errno.
  [[nodiscard]] virtual int rename_in(File& dir, const std::string& from,
                                      const std::string& to) = 0;
  /// Hands the entries of the open directory `dir` to the disk; 0 or the errno.
  [[nodiscard]] virtual int sync_directory(File& dir) = 0;

  /// Creates a fresh directory `prefix` + six random characters in the open directory
  /// `parent`, mode 0700 whatever the umask, and opens it: its descriptor, and as its
  /// name the parent's followed by its own.
  virtual Result<File> make_private_directory(File& parent, const std::string& prefix) = 0;
  /// Removes the file `name` from the open directory `dir`; 0 or the errno.
  [[nodiscard]] virtual int remove_from(File& dir, const std::string& name) = 0;
  /// Closes the directory `dir` and removes it, empty, from the open directory `parent`
  /// where it is called `name`; 0 or the errno.
  [[nodiscard]] virtual int remove_directory(File& parent, const std::string& name, File& dir) = 0;

  /// Descriptors this process may still open: its limit less those it holds.
  virtual std::size_t open_files_left() = 0;

  /// Writes `text` on standard output, which may hold it until flush_stdout() or the
  /// end of the process. A write that fails is kept for flush_stdout() to report.
  virtual void write_stdout(std::string_view text) = 0;
  /// Hands on what standard output holds; 0, or the errno of the first write to it
  /// that failed, this flush included.
  [[nodiscard]] virtual int flush_stdout() = 0;
  /// Writes `text` on standard error at once; a failure there has nowhere to be told.
  virtual void write_stderr(std::string_view text) = 0;

  // Replacing a file without changing what it is.

  /// Gives the open file the owner and group of `like`, or its group alone where this
  /// user may not give the owner; 0 or the errno (EPERM where it may give neither).
  [[nodiscard]] virtual int set_owner(File& f, const FileInfo& like) = 0;
  /// False when the directory of `path`, which holds the file `info`, keeps this user
  /// from replacing it by a rename: a sticky directory, and the file another's.
  virtual bool may_rename_over(const std::string& path, const FileInfo& info) = 0;
  /// Makes sure that the open file can grow to `size` bytes without running out of
  /// room, its bytes unchanged; 0 or the errno.
  [[nodiscard]] virtual int reserve(File& f, std::uint64_t size) = 0;
  /// Cuts the open file, or extends it with zeros, to `size` bytes; 0 or the errno.
  [[nodiscard]] virtual int resize(File& f, std::uint64_t size) = 0;
  /// Takes this process's exclusive lock on the open file `f` (open for writing), as
  /// other programs take theirs (both an open file description lock and a flock), until
  /// `f` is closed. 0 once it holds it; EWOULDBLOCK, without `wait`, when another holds
  /// one; else the errno (ENOLCK, EOPNOTSUPP where the file system keeps no locks).
  [[nodiscard]] virtual int lock(File& f, bool wait) = 0;
  /// The extended attributes of `name` in the open directory `dir`, a link not
  /// followed, each as listxattr names it (an access ACL is "system.posix_acl_access");
  /// none on a file system that keeps none. The errno when one cannot be read.
  virtual Result<std::vector<Attribute>> attributes_in(File& dir, const std::string& name) = 0;
  /// Gives the open file the attribute; 0, also where the system refuses to set a value
  /// that the file holds already; else the errno.
  [[nodiscard]] virtual int set_attribute(File& f, const Attribute& attribute) = 0;
  /// Takes the attribute `name` from the open file; 0, also when the file has none of
  /// that name or its file system keeps none; else the errno.
  [[nodiscard]] virtual int remove_attribute(File& f, const std::string& name) = 0;
};

/// The machine itself.
System& real();

}  // namespace keldy::platform
