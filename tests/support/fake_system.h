// A machine in memory: files are byte strings by name, and chosen calls fail.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/system.h"

namespace keldy::testing {

class FakeSystem final : public platform::System {
 public:
  std::map<std::string, std::string> files;  ///< name -> bytes
  std::set<std::string> directories;
  std::optional<std::uint64_t> space = std::uint64_t{1} << 40;
  std::int64_t clock = 1000;
  std::set<std::string> failing_opens, failing_writes, failing_reads, failing_closes;
  std::map<std::string, int> reads_before_failing;  ///< reads that succeed, then all fail
  bool failing_renames = false;
  /// Bytes one read hands out at most: few by default, so that every caller's
  /// handling of pieces that end mid-line is exercised.
  std::size_t read_size = 7;
  std::string cwd = "/home/user";

  std::string current_directory() override { return cwd; }
  std::optional<std::uint64_t> free_space() override { return space; }
  std::int64_t now() override { return clock; }
  double precise_now() override { return static_cast<double>(clock); }

  std::optional<platform::File> open(const std::string& name, platform::Mode mode) override;
  platform::FileInfo info(platform::File& f) override { return info(f.name); }
  platform::FileInfo info(const std::string& path) override;
  std::optional<std::size_t> read(platform::File& f, std::span<std::uint8_t> into) override;
  bool write(platform::File& f, std::span<const std::uint8_t> bytes) override;
  bool close(platform::File& f) override;
  bool set_permissions(platform::File&, unsigned) override { return true; }
  bool remove(const std::string& name) override;
  bool rename(const std::string& from, const std::string& to) override;
  std::optional<std::string> make_private_directory(const std::string& prefix) override;
  bool remove_tree(const std::string& name) override;
  std::string resolve_links(const std::string& path) override { return path; }
  std::size_t open_files_allowed() override { return files_allowed; }
  std::string last_error() override { return "Input/output error"; }
  std::size_t files_allowed = 1024;

  /// The column files left in the work directory, by index.
  std::map<int, std::string> column_files() const;

 private:
  std::map<int, std::size_t> read_at_;  // fd -> offset
  std::map<int, std::string> open_;     // fd -> name
  int next_fd_ = 3;
};

}  // namespace keldy::testing
