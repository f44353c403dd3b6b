#include "support/fake_system.h"

#include <algorithm>
#include <cstring>

namespace keldy::testing {

std::optional<platform::File> FakeSystem::open(const std::string& name, platform::Mode mode) {
  if (failing_opens.count(name)) return std::nullopt;
  const bool exists = files.count(name) != 0;
  if (mode == platform::Mode::Read && !exists) return std::nullopt;
  if (mode == platform::Mode::Create && exists) return std::nullopt;
  if (mode != platform::Mode::Read) files[name];
  const int fd = next_fd_++;
  read_at_[fd] = 0;
  open_[fd] = name;
  return platform::File{fd, name};
}

platform::FileInfo FakeSystem::info(const std::string& path) {
  platform::FileInfo fi;
  if (directories.count(path)) {
    fi.exists = fi.directory = true;
  } else if (auto it = files.find(path); it != files.end()) {
    fi.exists = fi.regular = true;
    fi.size = it->second.size();
    fi.inode = static_cast<std::uint64_t>(std::distance(files.begin(), it)) + 1;
  }
  return fi;
}

std::optional<std::size_t> FakeSystem::read(platform::File& f, std::span<std::uint8_t> into) {
  if (failing_reads.count(f.name)) return std::nullopt;
  if (auto left = reads_before_failing.find(f.name); left != reads_before_failing.end()) {
    if (left->second == 0) return std::nullopt;
    --left->second;
  }
  const std::string& bytes = files.at(f.name);
  std::size_t& at = read_at_[f.fd];
  const std::size_t n = std::min({into.size(), bytes.size() - at, read_size});
  std::memcpy(into.data(), bytes.data() + at, n);
  at += n;
  return n;
}

bool FakeSystem::write(platform::File& f, std::span<const std::uint8_t> bytes) {
  if (failing_writes.count(f.name)) return false;
  files.at(f.name).append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

bool FakeSystem::close(platform::File& f) {
  open_.erase(f.fd);
  f.fd = -1;
  return failing_closes.count(f.name) == 0;
}

bool FakeSystem::remove(const std::string& name) { return files.erase(name) == 1; }

bool FakeSystem::rename(const std::string& from, const std::string& to) {
  if (failing_renames) return false;
  auto it = files.find(from);
  if (it == files.end()) return false;
  files[to] = std::move(it->second);
  files.erase(from);
  return true;
}

std::optional<std::string> FakeSystem::make_private_directory(const std::string& prefix) {
  std::string name = prefix + "000000";
  directories.insert(name);
  return name;
}

bool FakeSystem::remove_tree(const std::string& name) {
  const std::string inside = name + "/";
  std::erase_if(files, [&](const auto& kv) { return kv.first.rfind(inside, 0) == 0; });
  return directories.erase(name) == 1;
}

std::map<int, std::string> FakeSystem::column_files() const {
  std::map<int, std::string> out;
  for (const auto& [name, bytes] : files) {
    const auto slash = name.find('/');
    if (name.rfind(".keldy-", 0) != 0 || slash == std::string::npos) continue;
    out[std::stoi(name.substr(slash + 1))] = bytes;
  }
  return out;
}

}  // namespace keldy::testing
