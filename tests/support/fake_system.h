// A machine in memory: files are byte strings by name, the two standard streams one
// log, and chosen calls fail.
#pragma once

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace keldy::testing {

/// Standard output and standard error of a system in a test, as one log.
class StreamLog {
 public:
  /// Holds `text` until the next flush; with `fails_with`, fails with that errno.
  void write_stdout(std::string_view text, int fails_with = 0);
  /// Hands on what standard output holds; 0, or the errno of its first failed write.
  int flush_stdout();
  void write_stderr(std::string_view text);

  /// All that was written on standard output, flushed or not.
  std::string out() const;
  /// All that was written on standard error.
  std::string err() const;
  /// Both streams as one file takes them when both go to it: standard error at once,
  /// standard output as it is flushed, and what it still holds last, as the end of the
  /// process would flush it. Each line begins with its stream, "out: " or "err: ".
  std::string transcript() const;

 private:
  struct Written {
    bool on_stderr;
    std::string text;
  };
  std::vector<Written> reached_;  // in the order they reached the one file
  std::string stdout_held_;       // written on standard output, not yet flushed
  int stdout_error_ = 0;
};

class FakeSystem final : public platform::System {
 public:
  std::map<std::string, std::string> files;  ///< name -> bytes
  std::set<std::string> directories;
  /// Files that read as streams: a pipe, a FIFO, a device. Standard input is the file
  /// "-", when there is one.
  std::set<std::string> stream_files;
  /// Block devices, which exist as no file does.
  std::set<std::string> block_devices;
  /// Regular files whose file system makes them up as they are read, as /sys does.
  std::set<std::string> made_up_files;
  /// Paths that lead to a standard input closed as the program started.
  std::set<std::string> to_closed_standard_input;
  /// create_unnamed() fails with EOPNOTSUPP, as on a FUSE file system.
  bool unnamed_refused = false;
  std::optional<std::uint64_t> space = std::uint64_t{1} << 40;
  std::int64_t clock = 1000;
  std::set<std::string> failing_opens, failing_writes, failing_reads, failing_closes,
      failing_removes;
  /// Files whose writes fail, by the start of their name, once as many writes as given
  /// have gone to them: the unfinished worksheet, named with random letters, at its
  /// frame (0), its cells (1) or its end (2).
  std::map<std::string, int> failing_writes_after;
  std::map<std::string, int> opens;  ///< name -> times opened
  /// Files whose reads fail once a reader goes back to their start: the second reading.
  std::set<std::string> failing_reads_after_rewind;
  std::map<std::string, int> failing_locates;  ///< path -> the errno locate fails with
  std::map<std::string, int> failing_creates;  ///< path -> the errno check_creatable gives
  /// Files whose bytes become these when a reader goes back to their start: a file
  /// rewritten between two readings.
  std::map<std::string, std::string> rewritten_on_rewind;
  /// Files whose size info() gives as this rather than their bytes': a file cut short
  /// between its opening and its reading.
  std::map<std::string, std::uint64_t> sizes_at_open;
  bool failing_renames = false, failing_syncs = false;
  /// Every write to standard output fails, as to a full device.
  bool failing_stdout = false;
  /// The errno every chosen failure gives.
  int error = EIO;
  /// Bytes one read hands out at most: few by default, so that every caller's
  /// handling of pieces that end mid-line is exercised.
  std::size_t read_size = 7;
  std::string cwd = "/home/user";
  std::size_t files_allowed = 1024;
  /// What the run wrote on standard output and standard error.
  StreamLog streams;

  platform::Result<platform::File> open_directory(const std::string& prefix) override;
  std::string directory_figure(platform::File& dir) override {
    return dir.name.empty() ? cwd : cwd + "/" + dir.name.substr(0, dir.name.size() - 1);
  }
  std::optional<std::uint64_t> free_space(platform::File&) override { return space; }
  platform::Now now() override { return {clock, static_cast<double>(clock)}; }

  platform::Result<platform::File> open(const std::string& name, platform::Mode mode) override;
  platform::Result<platform::File> open_in(platform::File& dir, const std::string& name,
                                           platform::Mode mode) override {
    return open(platform::path_in(dir, name), mode);
  }
  platform::Result<platform::File> standard_input() override {
    if (files.count("-") == 0) return platform::Errno{EBADF};
    return open("-", platform::Mode::Read);
  }
  bool leads_to_closed_standard_input(const std::string& path) override {
    return to_closed_standard_input.count(path) != 0;
  }
  /// Made under its name and removed as it is closed.
  platform::Result<platform::File> create_unnamed(platform::File& dir,
                                                  const std::string& name) override;
  platform::Result<platform::FileInfo> info(platform::File& f) override { return info_of(f.name); }
  platform::Result<platform::FileInfo> info_in(platform::File& dir,
                                               const std::string& name) override {
    return info_of(platform::path_in(dir, name));
  }
  platform::Result<platform::Place> locate(const std::string& path) override;
  int check_writable(const std::string&) override { return 0; }
  int check_creatable(const std::string& path) override {
    auto it = failing_creates.find(path);
    return it == failing_creates.end() ? 0 : it->second;
  }
  platform::Result<std::size_t> read(platform::File& f, std::span<std::uint8_t> into) override;
  int rewind(platform::File& f) override;
  int write(platform::File& f, std::span<const std::uint8_t> bytes) override;
  int sync(platform::File&) override { return failing_syncs ? error : 0; }
  int close(platform::File& f) override;
  int set_permissions(platform::File&, unsigned) override { return permissions_error; }
  unsigned new_file_permissions() override { return 0644; }
  int rename_in(platform::File& dir, const std::string& from, const std::string& to) override {
    return rename(platform::path_in(dir, from), platform::path_in(dir, to));
  }
  int sync_directory(platform::File&) override { return 0; }
  platform::Result<platform::File> make_private_directory(platform::File& parent,
                                                          const std::string& prefix) override;
  int remove_from(platform::File& dir, const std::string& name) override;
  int remove_directory(platform::File& parent, const std::string& name,
                       platform::File& dir) override;

  /// Removes and renames by path.
  int remove(const std::string& name);
  int rename(const std::string& from, const std::string& to);
  std::size_t open_files_left() override { return files_allowed; }
  void write_stdout(std::string_view text) override {
    streams.write_stdout(text, failing_stdout ? error : 0);
  }
  int flush_stdout() override { return streams.flush_stdout(); }
  void write_stderr(std::string_view text) override { streams.write_stderr(text); }
  int set_owner(platform::File&, const platform::FileInfo&) override { return owner_error; }
  bool may_rename_over(const std::string& path, const platform::FileInfo&) override {
    return rename_refused.count(path) == 0;
  }
  int reserve(platform::File& f, std::uint64_t size) override;
  int resize(platform::File& f, std::uint64_t size) override;
  int lock(platform::File& f, bool wait) override;
  platform::Result<std::vector<platform::Attribute>> attributes_in(
      platform::File& dir, const std::string& name) override;
  int set_attribute(platform::File& f, const platform::Attribute& attribute) override;
  int remove_attribute(platform::File& f, const std::string& name) override;

  /// The errno that set_permissions, set_owner and reserve give (0: they succeed).
  int permissions_error = 0, owner_error = 0, reserve_error = 0;
  /// Paths whose directory keeps a rename from replacing them (sticky, another's file).
  std::set<std::string> rename_refused;
  /// Files with more than one name.
  std::set<std::string> linked;
  /// The permission bits of files that have any (path -> bits; 0 for the others).
  std::map<std::string, unsigned> permissions;
  /// Bytes a reservation that fails has added at the end of the file before failing,
  /// as the C library's emulation does.
  std::size_t reserve_leaves = 0;
  /// Files another program holds a lock on: a lock that does not wait fails, and one
  /// that waits gets it once that program lets go.
  std::set<std::string> locked_elsewhere;
  /// What happened to the locks, in order: "tried <file>", "waited for <file>".
  std::vector<std::string> lock_log;
  /// Each file's extended attributes (path -> attributes), in the order they were set.
  std::map<std::string, std::vector<platform::Attribute>> attributes;
  /// Attributes, by name, that set_attribute refuses with `error`; files whose
  /// attributes cannot be read (the same errno).
  std::set<std::string> failing_attribute_sets, failing_attribute_reads;
  /// Directories (paths ending in "/", "" for the current one) where no file can be
  /// created, whatever check_creatable says, and the errno of the refusal.
  std::map<std::string, int> uncreatable_in;

  /// Files and directories opened and not yet closed.
  int files_open() const { return files_open_; }

  /// The column files left in the work directory, by index.
  std::map<int, std::string> column_files() const;

 private:
  platform::FileInfo info_of(const std::string& path) const;

  std::vector<std::size_t> read_at_;     // the read offset of descriptor 3 + i
  std::map<int, std::size_t> write_at_;  // descriptors open to rewrite, and where they write
  std::set<int> unnamed_;                // descriptors whose file goes as they close
  int files_open_ = 0;
};

}  // namespace keldy::testing
