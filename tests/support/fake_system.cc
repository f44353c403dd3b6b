/*
 * Simulates a file system and the two standard streams in memory, with failures that a test
 * chooses by filling the public maps and sets. Opening hands out a File holding a number and a
 * name: bytes are found by name in `files`, while read and rewrite offsets are found by number. A
 * file must therefore keep its name while it is read or written, since `files.at` throws once the
 * name is gone. Closing releases the number and settles the count of open files. The streams go to
 * a separate log that keeps the order in which text reached it.
 */
#include "support/fake_system.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace keldy::testing {

using platform::Errno;

platform::Result<platform::File> FakeSystem::open(const std::string& name, platform::Mode mode) {
  // Counted before any check, so refused opens count too.
  ++opens[name];
  if (failing_opens.count(name)) return Errno{error};
  const bool exists = files.count(name) != 0;
  if (mode != platform::Mode::Create && !exists) return Errno{ENOENT};
  if (mode == platform::Mode::Create && exists) return Errno{EEXIST};
  // The key is the name up to and including its last slash: "a/b.txt" looks up "a/". Without a
  // slash, `rfind` gives npos, npos + 1 wraps to 0, and the key is "", the current directory.
  if (mode == platform::Mode::Create)
    if (auto it = uncreatable_in.find(name.substr(0, name.rfind('/') + 1));
        it != uncreatable_in.end())
      return Errno{it->second};
  if (mode == platform::Mode::Create) files[name];
  read_at_.push_back(0);
  ++files_open_;
  // The first descriptor is 3, after the standard three, and `read` and `rewind` subtract 3 to
  // find its offset. Entries are never taken out of `read_at_`, so a number is not handed out
  // twice.
  const int fd = static_cast<int>(read_at_.size()) + 2;
  if (mode == platform::Mode::Rewrite) write_at_[fd] = 0;
  return platform::File{fd, name};
}

platform::Result<platform::File> FakeSystem::create_unnamed(platform::File& dir,
                                                            const std::string& name) {
  if (unnamed_refused) return Errno{EOPNOTSUPP};
  // Going through `open` means the chosen open and creation failures apply here as well. The file
  // stays visible in `files` under its name until `close` drops it.
  auto made = open(platform::path_in(dir, name), platform::Mode::Create);
  if (made) unnamed_.insert(made->fd);
  return made;
}

int FakeSystem::reserve(platform::File& f, std::uint64_t size) {
  std::string& bytes = files.at(f.name);
  if (reserve_error != 0) {
    bytes.append(reserve_leaves, '\0');
    return reserve_error;
  }
  // Only ever grows the file; `resize` is the call that can cut it.
  if (bytes.size() < size) bytes.resize(size, '\0');
  return 0;
}

int FakeSystem::resize(platform::File& f, std::uint64_t size) {
  files.at(f.name).resize(size, '\0');
  return 0;
}

int FakeSystem::lock(platform::File& f, bool wait) {
  lock_log.push_back((wait ? "waited for " : "tried ") + f.name);
  // The other program's lock is dropped before the check below, so a lock that waits always
  // succeeds.
  if (wait) locked_elsewhere.erase(f.name);
  return locked_elsewhere.count(f.name) != 0 ? EWOULDBLOCK : 0;
}

platform::Result<std::vector<platform::Attribute>> FakeSystem::attributes_in(
    platform::File& dir, const std::string& name) {
  const std::string path = platform::path_in(dir, name);
  if (failing_attribute_reads.count(path)) return Errno{error};
  auto it = attributes.find(path);
  return it == attributes.end() ? std::vector<platform::Attribute>{} : it->second;
}

int FakeSystem::set_attribute(platform::File& f, const platform::Attribute& attribute) {
  if (failing_attribute_sets.count(attribute.name)) return error;
  (void)remove_attribute(f, attribute.name);
  // Any attribute of the same name has just been removed, so names stay unique and one that is set
  // again moves to the end.
  attributes[f.name].push_back(attribute);
  return 0;
}

int FakeSystem::remove_attribute(platform::File& f, const std::string& name) {
  auto it = attributes.find(f.name);
  if (it != attributes.end())
    std::erase_if(it->second, [&](const platform::Attribute& a) { return a.name == name; });
  return 0;
}

platform::Result<platform::File> FakeSystem::open_directory(const std::string& prefix) {
  // `directories` holds paths without the final slash, so "out/" is looked up as "out". The empty
  // prefix is the current directory and needs no entry. The File returned keeps the prefix as
  // given.
  const std::string path = prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
  if (!path.empty() && directories.count(path) == 0) return Errno{ENOENT};
  read_at_.push_back(0);  // a descriptor of its own, never read
  ++files_open_;
  return platform::File{static_cast<int>(read_at_.size()) + 2, prefix};
}

platform::FileInfo FakeSystem::info_of(const std::string& path) const {
  platform::FileInfo fi;
  fi.stream = stream_files.count(path) != 0;
  if (block_devices.count(path)) {
    fi.exists = fi.block_device = true;
  } else if (directories.count(path)) {
    fi.exists = fi.directory = true;
  } else if (auto it = files.find(path); it != files.end()) {
    fi.exists = fi.regular = true;
    fi.size = it->second.size();
    if (auto size = sizes_at_open.find(path); size != sizes_at_open.end()) fi.size = size->second;
    // The file's place in name order, from 1. It differs between files at any one moment, but
    // shifts when a name that sorts earlier is added or removed.
    fi.inode = static_cast<std::uint64_t>(std::distance(files.begin(), it)) + 1;
    fi.links = linked.count(path) != 0 ? 2 : 1;
    fi.made_up = made_up_files.count(path) != 0;
    if (auto bits = permissions.find(path); bits != permissions.end())
      fi.permissions = bits->second;
  }
  return fi;
}

platform::Result<platform::Place> FakeSystem::locate(const std::string& path) {
  if (auto it = failing_locates.find(path); it != failing_locates.end()) return Errno{it->second};
  return platform::Place{path, info_of(path)};
}

platform::Result<std::size_t> FakeSystem::read(platform::File& f, std::span<std::uint8_t> into) {
  if (failing_reads.count(f.name)) return Errno{error};
  const std::string& bytes = files.at(f.name);
  std::size_t& at = read_at_.at(static_cast<std::size_t>(f.fd) - 3);
  // Clamping the offset keeps the unsigned subtraction from wrapping when the file has become
  // shorter than what was already read. With 10 bytes and a `read_size` of 7, a large buffer gets
  // 7, then 3, then 0 for the end.
  const std::size_t n =
      std::min({into.size(), bytes.size() - std::min(at, bytes.size()), read_size});
  std::memcpy(into.data(), bytes.data() + at, n);
  at += n;
  return n;
}

int FakeSystem::rewind(platform::File& f) {
  if (auto it = rewritten_on_rewind.find(f.name); it != rewritten_on_rewind.end())
    files[f.name] = it->second;
  // The failure is recorded by name and stays, so it also hits other descriptors open on the same
  // file.
  if (failing_reads_after_rewind.count(f.name)) failing_reads.insert(f.name);
  read_at_.at(static_cast<std::size_t>(f.fd) - 3) = 0;
  return 0;
}

int FakeSystem::write(platform::File& f, std::span<const std::uint8_t> bytes) {
  if (failing_writes.count(f.name)) return error;
  // With a count of 1 the first write passes and lowers it to 0, and the second fails. The count
  // is shared by all files whose names begin with `start`.
  for (auto& [start, writes] : failing_writes_after)
    if (f.name.starts_with(start) && writes-- <= 0) return error;
  std::string& to = files.at(f.name);
  const char* from = reinterpret_cast<const char*>(bytes.data());
  if (auto at = write_at_.find(f.fd); at != write_at_.end()) {
    // Growing first keeps `replace` within range, even if `resize` has cut the file below this
    // offset. Writing 4 bytes at offset 8 of a 10-byte file makes it 12 long; bytes beyond a
    // shorter write stay as they were.
    if (to.size() < at->second + bytes.size()) to.resize(at->second + bytes.size());
    to.replace(at->second, bytes.size(), from, bytes.size());
    at->second += bytes.size();
    return 0;
  }
  to.append(from, bytes.size());
  return 0;
}

int FakeSystem::close(platform::File& f) {
  if (f.fd >= 0) --files_open_;
  write_at_.erase(f.fd);
  if (unnamed_.erase(f.fd) == 1) files.erase(f.name);
  // Marks the File closed, so a second close does not lower the count again. A chosen failure is
  // reported only after everything is released.
  f.fd = -1;
  return failing_closes.count(f.name) == 0 ? 0 : error;
}

int FakeSystem::remove(const std::string& name) {
  if (failing_removes.count(name)) return error;
  attributes.erase(name);
  return files.erase(name) == 1 ? 0 : ENOENT;
}

int FakeSystem::rename(const std::string& from, const std::string& to) {
  if (failing_renames) return error;
  auto it = files.find(from);
  if (it == files.end()) return ENOENT;
  // Inserting into a std::map leaves `it` valid, so it can still be read here.
  files[to] = std::move(it->second);
  files.erase(from);
  // Without this, a replaced file's attributes would survive when the incoming file has none.
  attributes.erase(to);
  if (auto held = attributes.find(from); held != attributes.end()) {
    attributes[to] = std::move(held->second);
    attributes.erase(from);
  }
  return 0;
}

platform::Result<platform::File> FakeSystem::make_private_directory(platform::File& parent,
                                                                    const std::string& prefix) {
  // The suffix is fixed, so tests can predict the name, and the same parent and prefix give the
  // same directory again.
  std::string name = platform::path_in(parent, prefix + "000000");
  directories.insert(name);
  read_at_.push_back(0);  // a descriptor of its own, never read
  ++files_open_;
  return platform::File{static_cast<int>(read_at_.size()) + 2, name};
}

int FakeSystem::remove_from(platform::File& dir, const std::string& name) {
  return remove(platform::path_in(dir, name));
}

int FakeSystem::remove_directory(platform::File&, const std::string&, platform::File& dir) {
  // The descriptor is given up before the checks, so a failed removal still lowers the open count.
  if (dir.fd >= 0) --files_open_;
  dir.fd = -1;
  if (failing_removes.count(dir.name)) return error;
  // The slash keeps a sibling from matching: files in "w10/" do not make "w1" count as full.
  const std::string inside = dir.name + "/";
  if (std::any_of(files.begin(), files.end(),
                  [&](const auto& kv) { return kv.first.rfind(inside, 0) == 0; }))
    return ENOTEMPTY;
  return directories.erase(dir.name) == 1 ? 0 : ENOENT;
}

std::map<int, std::string> FakeSystem::column_files() const {
  std::map<int, std::string> out;
  for (const auto& [name, bytes] : files) {
    const auto slash = name.find('/');
    if (name.rfind(".keldy-", 0) != 0 || slash == std::string::npos) continue;
    // The part after the slash must start with a number, or `stoi` throws: ".keldy-000000/3" is
    // filed under 3. If two directories hold the same index, the later in name order wins.
    out[std::stoi(name.substr(slash + 1))] = bytes;
  }
  return out;
}

void StreamLog::write_stdout(std::string_view text, int fails_with) {
  if (fails_with == 0) {
    stdout_held_.append(text);
  } else if (stdout_error_ == 0) {
    // Only the first error is kept, and the failed text is dropped. Nothing clears the error, so
    // every later flush returns it.
    stdout_error_ = fails_with;
  }
}

int StreamLog::flush_stdout() {
  // `exchange` empties the held text as it is logged, so nothing is logged twice, and a flush with
  // nothing held adds no entry.
  if (!stdout_held_.empty()) reached_.push_back({false, std::exchange(stdout_held_, {})});
  return stdout_error_;
}

void StreamLog::write_stderr(std::string_view text) {
  reached_.push_back({true, std::string(text)});
}

std::string StreamLog::out() const {
  std::string text;
  for (const Written& w : reached_)
    if (!w.on_stderr) text += w.text;
  return text + stdout_held_;
}

std::string StreamLog::err() const {
  std::string text;
  for (const Written& w : reached_)
    if (w.on_stderr) text += w.text;
  return text;
}

std::string StreamLog::transcript() const {
  std::string lines;
  const auto add = [&](const char* stream, std::string_view text) {
    while (!text.empty()) {
      // Takes up to and including the newline, or all that is left when there is none: "ab\ncd"
      // gives "ab\n", then "cd". No newline is added, so a label can follow unfinished text on the
      // same line, as in "out: cderr: x".
      const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
      lines.append(stream).append(text.substr(0, end));
      text.remove_prefix(end);
    }
  };
  for (const Written& w : reached_) add(w.on_stderr ? "err: " : "out: ", w.text);
  add("out: ", stdout_held_);
  return lines;
}

}  // namespace keldy::testing
