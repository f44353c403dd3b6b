// The machine's own files with the fake's standard streams: a test over the real file
// system keeps the run's lines to itself, in a log it can read.
#pragma once

#include "platform/system.h"
#include "support/fake_system.h"

namespace keldy::testing {

// Runs a test against the machine's own file system while what the run prints stays in the object.
// The calls that write or flush the standard streams go to the StreamLog in streams, and the other
// calls pass unchanged to the system that platform::real() gives. A test hands the object to code
// that takes a platform::System&, then reads the printed lines from streams. Files made this way
// exist on disk, so a test needs a directory of its own for them and has to remove it.
class RealFiles final : public platform::System {
 public:
  /// What the run wrote on standard output and standard error.
  StreamLog streams;

  void write_stdout(std::string_view text) override { streams.write_stdout(text); }
  // The result is the log's, so the state of the real standard output has no effect on the run.
  int flush_stdout() override { return streams.flush_stdout(); }
  void write_stderr(std::string_view text) override { streams.write_stderr(text); }

  // A File opened here comes back to the same real_ in read, write, sync and close, so opening and
  // use stay with one system.
  platform::Result<platform::File> open_directory(const std::string& prefix) override {
    return real_.open_directory(prefix);
  }
  std::string directory_figure(platform::File& dir) override { return real_.directory_figure(dir); }
  // An empty optional passes through as it is, so the caller still has to handle having no figure.
  std::optional<std::uint64_t> free_space(platform::File& dir) override {
    return real_.free_space(dir);
  }
  // The clock is the machine's, so a test cannot expect a fixed time from it.
  platform::Now now() override { return real_.now(); }
  platform::Result<platform::File> open(const std::string& name, platform::Mode mode) override {
    return real_.open(name, mode);
  }
  platform::Result<platform::File> open_in(platform::File& dir, const std::string& name,
                                           platform::Mode mode) override {
    return real_.open_in(dir, name, mode);
  }
  // Input is not kept apart as output is: this is the test process's own standard input, and what
  // it holds depends on how the tests were started.
  platform::Result<platform::File> standard_input() override { return real_.standard_input(); }
  bool leads_to_closed_standard_input(const std::string& path) override {
    return real_.leads_to_closed_standard_input(path);
  }
  platform::Result<platform::File> create_unnamed(platform::File& dir,
                                                  const std::string& name) override {
    return real_.create_unnamed(dir, name);
  }
  platform::Result<platform::FileInfo> info(platform::File& f) override { return real_.info(f); }
  platform::Result<platform::FileInfo> info_in(platform::File& dir,
                                               const std::string& name) override {
    return real_.info_in(dir, name);
  }
  platform::Result<platform::Place> locate(const std::string& path) override {
    return real_.locate(path);
  }
  // Here and below the int results of real_ are returned untouched, so the code under test meets
  // the platform's real failures.
  int check_writable(const std::string& path) override { return real_.check_writable(path); }
  int check_creatable(const std::string& path) override { return real_.check_creatable(path); }
  platform::Result<std::size_t> read(platform::File& f, std::span<std::uint8_t> into) override {
    return real_.read(f, into);
  }
  int rewind(platform::File& f) override { return real_.rewind(f); }
  int write(platform::File& f, std::span<const std::uint8_t> bytes) override {
    return real_.write(f, bytes);
  }
  int sync(platform::File& f) override { return real_.sync(f); }
  int close(platform::File& f) override { return real_.close(f); }
  int set_permissions(platform::File& f, unsigned permissions) override {
    return real_.set_permissions(f, permissions);
  }
  unsigned new_file_permissions() override { return real_.new_file_permissions(); }
  int rename_in(platform::File& dir, const std::string& from, const std::string& to) override {
    return real_.rename_in(dir, from, to);
  }
  int sync_directory(platform::File& dir) override { return real_.sync_directory(dir); }
  platform::Result<platform::File> make_private_directory(platform::File& parent,
                                                          const std::string& prefix) override {
    return real_.make_private_directory(parent, prefix);
  }
  int remove_from(platform::File& dir, const std::string& name) override {
    return real_.remove_from(dir, name);
  }
  // Needs the open directory as well as its name in the parent, so the caller keeps the File from
  // make_private_directory until the removal.
  int remove_directory(platform::File& parent, const std::string& name,
                       platform::File& dir) override {
    return real_.remove_directory(parent, name, dir);
  }
  std::size_t open_files_left() override { return real_.open_files_left(); }
  int set_owner(platform::File& f, const platform::FileInfo& like) override {
    return real_.set_owner(f, like);
  }
  bool may_rename_over(const std::string& path, const platform::FileInfo& info) override {
    return real_.may_rename_over(path, info);
  }
  int reserve(platform::File& f, std::uint64_t size) override { return real_.reserve(f, size); }
  int resize(platform::File& f, std::uint64_t size) override { return real_.resize(f, size); }
  int lock(platform::File& f, bool wait) override { return real_.lock(f, wait); }
  platform::Result<std::vector<platform::Attribute>> attributes_in(
      platform::File& dir, const std::string& name) override {
    return real_.attributes_in(dir, name);
  }
  int set_attribute(platform::File& f, const platform::Attribute& attribute) override {
    return real_.set_attribute(f, attribute);
  }
  int remove_attribute(platform::File& f, const std::string& name) override {
    return real_.remove_attribute(f, name);
  }

 private:
  // Not owned: the system behind the reference has to outlive this object. A reference member also
  // means that one RealFiles cannot be assigned to another.
  platform::System& real_ = platform::real();
};

}  // namespace keldy::testing
