// The machine as Windows offers it: wide-character calls, UTF-8 paths inside, every file
// in binary. Reasons for failures read as they do on Linux (see win32_support.h).
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <random>

#include "platform/host.h"
#include "platform/stdio_streams.h"
#include "platform/system.h"
#include "platform/win32_support.h"

namespace keldy::platform {
namespace {

using win32::to_utf8;
using win32::to_wide;

// The \\?\ form that GetFinalPathNameByHandleW gives, back in the form users write.
std::wstring plain_path(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// True when Windows takes `path` for a device: its full path is then \\.\NAME.
bool is_device(const std::wstring& path) {
  if (path.rfind(LR"(\\.\)", 0) == 0) return true;
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return n > 4 && n < MAX_PATH && std::wstring_view(full, 4) == LR"(\\.\)";
}

// The path that a handle's file has now, in the \\?\ form; empty when none can be had.
std::wstring final_path_of(HANDLE h) {
  std::wstring target(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
  if (n >= target.size()) {
    target.resize(n);
    n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
  }
  if (n == 0 || n >= target.size()) return {};
  target.resize(n);
  return target;
}

// `path` made absolute, as Windows reads it; empty when it cannot be.
std::wstring full_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return {};
  full.resize(got);
  return full;
}

// Names differ on Windows only beyond their letters' case.
bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Every call first ends the run if it was interrupted (see win32_support.h).
class Win32System final : public System {
 public:
  Result<File> open_directory(const std::string& prefix) override {
    win32::end_if_interrupted();
    std::wstring wide;
    if (!to_wide(prefix.empty() ? std::string(".") : prefix, wide)) return Errno{EINVAL};
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed();
    if (!describe(h).directory) {
      CloseHandle(h);
      return Errno{ENOTDIR};
    }
    return adopted(h, prefix);
  }

  // The drive as DOS numbered it, A = 1, B = 2, C = 3; a share without a letter by its
  // path.
  std::string directory_figure(File& dir) override {
    win32::end_if_interrupted();
    std::wstring wide;
    if (!to_wide(dir.name.empty() ? std::string(".") : dir.name, wide)) return dir.name;
    const std::wstring here = full_path(wide);
    if (here.empty()) return dir.name;
    if (here.size() >= 2 && here[1] == L':') {
      const wchar_t letter = here[0] >= L'a' && here[0] <= L'z' ? here[0] - L'a' + L'A' : here[0];
      if (letter >= L'A' && letter <= L'Z') return std::to_string(letter - L'A' + 1);
    }
    return to_utf8(here);
  }

  std::optional<std::uint64_t> free_space(File& dir) override {
    win32::end_if_interrupted();
    std::wstring wide;
    if (!to_wide(dir.name.empty() ? std::string(".") : dir.name, wide)) return std::nullopt;
    ULARGE_INTEGER for_user{}, total{}, all_free{};
    // The directory's volume, which need not be its drive's: a volume may be mounted on
    // a folder.
    if (!GetDiskFreeSpaceExW(wide.c_str(), &for_user, &total, &all_free)) return std::nullopt;
    return static_cast<std::uint64_t>(for_user.QuadPart);
  }

  Now now() override {
    using namespace std::chrono;
    return {static_cast<std::int64_t>(std::time(nullptr)),
            duration<double>(steady_clock::now().time_since_epoch()).count()};
  }

  Result<File> open(const std::string& name, Mode mode) override {
    win32::end_if_interrupted();
    std::wstring path;
    if (!to_wide(name, path)) return Errno{EINVAL};
    DWORD access = 0, disposition = 0;
    // Others may read what is written; a file being written may be removed by name.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    switch (mode) {
      case Mode::Read:
      case Mode::ReadWaiting:
        access = GENERIC_READ;
        share |= FILE_SHARE_WRITE;
        disposition = OPEN_EXISTING;
        break;
      case Mode::Append:
        access = FILE_APPEND_DATA | SYNCHRONIZE;  // every write at the end, as O_APPEND
        disposition = OPEN_EXISTING;
        break;
      case Mode::Create:
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
      case Mode::Rewrite:
        access = GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        break;
    }
    // Backup semantics open a directory too, as open(2) does for reading; info() then
    // tells the caller what it opened.
    const DWORD flags = mode == Mode::Read || mode == Mode::ReadWaiting ? FILE_FLAG_BACKUP_SEMANTICS
                                                                        : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed();
    return adopted(h, name);
  }

  Result<File> open_in(File& dir, const std::string& name, Mode mode) override {
    return open(path_in(dir, name), mode);
  }

  Result<File> standard_input() override {
    win32::end_if_interrupted();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || in == nullptr) return Errno{EBADF};
    // A handle of its own: closing it leaves standard input as it was.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return failed();
    return adopted(own, "-");
  }

  // Windows has no descriptor 0 for a shell to close.
  bool leads_to_closed_standard_input(const std::string& /*path*/) override { return false; }

  // Deleted as its last handle closes, also when the process is ended by force.
  Result<File> create_unnamed(File& dir, const std::string& name) override {
    win32::end_if_interrupted();
    const std::string path = path_in(dir, name);
    std::wstring wide;
    if (!to_wide(path, wide)) return Errno{EINVAL};
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed();
    return adopted(h, path);
  }

  Result<FileInfo> info_in(File& dir, const std::string& name) override {
    win32::end_if_interrupted();
    std::wstring wide;
    if (!to_wide(path_in(dir, name), wide)) return Errno{EINVAL};
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileInfo{};
      return Errno{win32::errno_of(code)};
    }
    const FileInfo fi = describe(h);
    CloseHandle(h);  // opened only to look
    return fi;
  }

  Result<FileInfo> info(File& f) override {
    win32::end_if_interrupted();
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return Errno{EBADF};
    return describe(h);
  }

  // The system follows a path's links as it opens it; the path it reached is then the
  // handle's final path. A path that is no link stands for itself.
  Result<Place> locate(const std::string& path) override {
    win32::end_if_interrupted();
    std::wstring wide;
    if (!to_wide(path, wide)) return Errno{EINVAL};
    // A device name (CON, NUL, COM1, ...) names the device in every directory.
    if (is_device(wide)) {
      Place device{path, FileInfo{}};
      device.info.exists = true;
      return device;
    }
    // The path itself first, a link not followed: nothing there is no failure, and a
    // new worksheet's creation says what is missing.
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return Place{path, FileInfo{}};
      // Some devices, the console among them, open only for reading or writing.
      h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return Errno{win32::errno_of(code)};
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: the system follows it, and a loop of links, one that leads nowhere or
      // one the system will not follow fails here.
      CloseHandle(h);
      h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return failed();
    }
    Place place{path, describe(h)};
    // Where the handle ended up, when that is not where the path reads: a file reached
    // through a link is replaced where it lies, and the link stays.
    const std::wstring final_path = plain_path(final_path_of(h));
    CloseHandle(h);
    if (!final_path.empty() && place.info.regular && !same_path(final_path, full_path(wide)))
      place.path = to_utf8(final_path);
    return place;
  }

  // Writable as the rename will find it: neither read-only nor denied to this user, and
  // not held by another program that lets no one else write it or replace it (the C
  // runtime's fopen() lets others write a file, but not remove or rename it).
  int check_writable(const std::string& path) override {
    win32::end_if_interrupted();
    std::wstring wide;
    if (!to_wide(path, wide)) return EINVAL;
    // Windows refuses to write a read-only file even for its administrators; wine,
    // under a root that may write anything, would not say so.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      return EACCES;
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_DATA | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::errno_of(GetLastError());
    CloseHandle(h);  // opened only to ask: nothing written
    return 0;
  }

  // The directory must be there; its rights show only as the worksheet is created.
  int check_creatable(const std::string& path) override {
    win32::end_if_interrupted();
    const std::size_t at = name_start(path);
    std::wstring dir;
    if (!to_wide(at == 0 ? std::string(".") : path.substr(0, at), dir)) return EINVAL;
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32::errno_of(GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
  }

  Result<std::size_t> read(File& f, std::span<std::uint8_t> into) override {
    win32::end_if_interrupted();
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return Errno{EBADF};
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, into.data(), want, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) return std::size_t{0};  // the writer is done
      // A directory, which open() opens as open(2) does, reads as read(2) reads one.
      if (code == ERROR_INVALID_FUNCTION && describe(h).directory) return Errno{EISDIR};
      return Errno{win32::errno_of(code)};
    }
    return static_cast<std::size_t>(got);
  }

  int rewind(File& f) override {
    win32::end_if_interrupted();
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    LARGE_INTEGER start{};
    return SetFilePointerEx(h, start, nullptr, FILE_BEGIN) ? 0 : win32::errno_of(GetLastError());
  }

  int write(File& f, std::span<const std::uint8_t> bytes) override {
    win32::end_if_interrupted();
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    while (!bytes.empty()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD put = 0;
      if (!WriteFile(h, bytes.data(), want, &put, nullptr)) return win32::errno_of(GetLastError());
      if (put == 0) return EIO;
      bytes = bytes.subspan(put);
    }
    return 0;
  }

  int sync(File& f) override {
    win32::end_if_interrupted();
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    return FlushFileBuffers(h) ? 0 : win32::errno_of(GetLastError());
  }

  int close(File& f) override {
    win32::end_if_interrupted();
    HANDLE h = win32::release(f.fd);
    f.fd = -1;
    if (h == nullptr) return 0;  // closed already, for its removal
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    return CloseHandle(h) ? 0 : win32::errno_of(GetLastError());
  }

  // Windows keeps no mode bits: a new file takes the rights of its directory, and a
  // read-only worksheet is refused before any work, so none is ever made.
  int set_permissions(File& /*f*/, unsigned /*permissions*/) override { return 0; }
  unsigned new_file_permissions() override { return 0666u; }

  int rename_in(File& dir, const std::string& from, const std::string& to) override {
    win32::end_if_interrupted();
    std::wstring a, b;
    if (!to_wide(path_in(dir, from), a) || !to_wide(path_in(dir, to), b)) return EINVAL;
    // A file that is replaced keeps what Windows keeps of it: its attributes, its
    // rights and owner, its creation time and short name, its links. (Wine takes only
    // full paths here.)
    if (ReplaceFileW(full_path(b).c_str(), full_path(a).c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                     nullptr))
      return 0;
    // Without a backup name, ERROR_UNABLE_TO_MOVE_REPLACEMENT means the old file is
    // gone already and the new one still has its temporary name: it must still be
    // moved into place, or the run's clean-up would take the only worksheet left.
    if (const DWORD code = GetLastError();
        code != ERROR_FILE_NOT_FOUND && code != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
      return win32::errno_of(code);
    // Nothing to replace (any more). Write-through: the call returns once the new name
    // is on the disk.
    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : win32::errno_of(GetLastError());
  }

  // Windows flushes no directory through a handle: the rename's write-through already
  // puts its entries on the disk before it returns, so there is nothing left to do.
  int sync_directory(File& /*dir*/) override { return 0; }

  // The directory takes the rights of its parent: Windows has no mode to give it.
  Result<File> make_private_directory(File& parent, const std::string& prefix) override {
    win32::end_if_interrupted();
    static std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i) name += kChars[gen() % (sizeof kChars - 1)];
      name = path_in(parent, name);
      std::wstring wide;
      if (!to_wide(name, wide)) return Errno{EINVAL};
      if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
        return failed();
      }
      HANDLE h =
          CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const Errno e = failed();
        RemoveDirectoryW(wide.c_str());  // empty, made just now
        return e;
      }
      auto dir = adopted(h, name);
      if (!dir) RemoveDirectoryW(wide.c_str());
      return dir;
    }
    return Errno{EEXIST};
  }

  int remove_from(File& dir, const std::string& name) override {
    win32::end_if_interrupted();
    const std::string path = path_in(dir, name);
    std::wstring wide;
    if (!to_wide(path, wide)) return EINVAL;
    win32::close_open(path, false);
    return DeleteFileW(wide.c_str()) ? 0 : win32::errno_of(GetLastError());
  }

  // Windows removes no directory that a handle holds: its own handle goes first.
  int remove_directory(File& parent, const std::string& name, File& dir) override {
    win32::end_if_interrupted();
    if (HANDLE h = win32::release(dir.fd); h != nullptr && h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    dir.fd = -1;
    const std::string path = path_in(parent, name);
    std::wstring wide;
    if (!to_wide(path, wide)) return EINVAL;
    win32::close_open(path, true);
    return RemoveDirectoryW(wide.c_str()) ? 0 : win32::errno_of(GetLastError());
  }

  // Windows limits handles only by memory; the table of open files is the bound.
  std::size_t open_files_left() override { return win32::slots_free(); }

  // Through the C library's buffered streams (stdio_streams.h), made binary by
  // command_line(). Like now() they do not end an interrupted run: the next call on
  // its files does.
  void write_stdout(std::string_view text) override { stdio::write_stdout(text); }
  int flush_stdout() override { return stdio::flush_stdout(); }
  void write_stderr(std::string_view text) override { stdio::write_stderr(text); }

  // Replacing keeps what ReplaceFileW keeps (see rename()): owner, rights and links are
  // the replaced file's, and no worksheet is ever written in place.
  int set_owner(File& /*f*/, const FileInfo& /*like*/) override { return 0; }
  bool may_rename_over(const std::string& /*path*/, const FileInfo& /*info*/) override {
    return true;
  }
  int reserve(File& /*f*/, std::uint64_t /*size*/) override { return ENOSYS; }
  int resize(File& /*f*/, std::uint64_t /*size*/) override { return ENOSYS; }
  int lock(File& /*f*/, bool /*wait*/) override { return ENOSYS; }
  // ReplaceFileW carries the replaced file's streams and security over itself.
  Result<std::vector<Attribute>> attributes_in(File& /*dir*/,
                                               const std::string& /*name*/) override {
    return std::vector<Attribute>{};
  }
  int set_attribute(File& /*f*/, const Attribute& /*attribute*/) override { return ENOSYS; }
  int remove_attribute(File& /*f*/, const std::string& /*name*/) override { return 0; }

 private:
  static FileInfo describe(HANDLE h) {
    FileInfo fi;
    fi.exists = true;
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION by{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &by)) {
      fi.directory = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      fi.regular = !fi.directory;
      fi.device = by.dwVolumeSerialNumber;
      fi.inode = (static_cast<std::uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
      fi.size =
          fi.regular ? (static_cast<std::uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow : 0;
      fi.permissions = (by.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
    }
    // A device such as NUL or CON, or a pipe, is neither a regular file nor a directory.
    return fi;
  }

  // The errno of the Windows call that just failed, as a result.
  static Errno failed() { return Errno{win32::errno_of(GetLastError())}; }

  // `h` in the table of open files, or closed again when the table is full.
  static Result<File> adopted(HANDLE h, const std::string& name) {
    const int slot = win32::adopt(h, name);
    if (slot < 0) {
      CloseHandle(h);
      return Errno{EMFILE};
    }
    return File{slot, name};
  }
};

}  // namespace

std::string reason(int error) { return win32::reason(error); }

System& real() {
  static Win32System system;
  return system;
}

}  // namespace keldy::platform
