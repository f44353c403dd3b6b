// The machine as Windows offers it: wide-character calls, UTF-8 paths inside, every file
// in binary. Reasons for failures read as they do on Linux (see win32_support.h).
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>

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

// Every call passes the checkpoints at which an interrupted run parks.
class Win32System final : public System {
 public:
  // The drive as DOS numbered it, A = 1, B = 2, C = 3; a share without a letter by its
  // path.
  std::string current_directory() override {
    const win32::Checkpoints at_call;
    std::wstring here(MAX_PATH, L'\0');
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    if (n >= here.size()) {
      here.resize(n);
      n = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    }
    if (n == 0) return ".";
    here.resize(n);
    if (here.size() >= 2 && here[1] == L':') {
      const wchar_t letter = here[0] >= L'a' && here[0] <= L'z' ? here[0] - L'a' + L'A' : here[0];
      if (letter >= L'A' && letter <= L'Z') return std::to_string(letter - L'A' + 1);
    }
    return to_utf8(here);
  }

  std::optional<std::uint64_t> free_space() override {
    const win32::Checkpoints at_call;
    ULARGE_INTEGER for_user{}, total{}, all_free{};
    // The current directory's volume, which need not be its drive's: a volume may be
    // mounted on a folder.
    if (!GetDiskFreeSpaceExW(L".", &for_user, &total, &all_free)) return fail<std::uint64_t>();
    return static_cast<std::uint64_t>(for_user.QuadPart);
  }

  std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  double precise_now() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }

  std::optional<File> open(const std::string& name, Mode mode) override {
    const win32::Checkpoints at_call;
    std::wstring path;
    if (!to_wide(name, path)) return fail_with<File>(EINVAL);
    DWORD access = 0, disposition = 0;
    // Others may read what is written; a file being written may be removed by name.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    switch (mode) {
      case Mode::Read:
        access = GENERIC_READ;
        share |= FILE_SHARE_WRITE;
        disposition = OPEN_EXISTING;
        break;
      case Mode::Append:
        access = FILE_APPEND_DATA | SYNCHRONIZE;  // every write at the end, as O_APPEND
        disposition = OPEN_ALWAYS;
        break;
      case Mode::Create:
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
    }
    // Backup semantics open a directory too, as open(2) does for reading; info() then
    // tells the caller what it opened.
    const DWORD flags = mode == Mode::Read ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail<File>();
    const int slot = win32::adopt(h, name);
    if (slot < 0) {
      CloseHandle(h);
      return fail_with<File>(EMFILE);
    }
    return File{slot, name};
  }

  FileInfo info(File& f) override {
    const win32::Checkpoints at_call;
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return remember_errno(FileInfo{}, EBADF);
    return describe(h);
  }

  FileInfo info(const std::string& path) override {
    const win32::Checkpoints at_call;
    std::wstring wide;
    if (!to_wide(path, wide)) return remember_errno(FileInfo{}, EINVAL);
    // Neither reading nor writing, so that a device or a pipe is not disturbed; backup
    // semantics open a directory too.
    // A device name (CON, NUL, COM1, ...) names the device in every directory.
    if (is_device(wide)) {
      FileInfo device;
      device.exists = true;
      return device;
    }
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Some devices, the console among them, open only for reading or writing.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND)
      h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return remember(FileInfo{});
    FileInfo fi = describe(h);
    CloseHandle(h);
    return fi;
  }

  std::optional<std::size_t> read(File& f, std::span<std::uint8_t> into) override {
    const win32::Checkpoints at_call;
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return fail_with<std::size_t>(EBADF);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, into.data(), want, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer is done: the end
      return fail<std::size_t>();
    }
    return static_cast<std::size_t>(got);
  }

  bool write(File& f, std::span<const std::uint8_t> bytes) override {
    const win32::Checkpoints at_call;
    HANDLE h = win32::handle(f.fd);
    if (h == INVALID_HANDLE_VALUE) return remember_errno(false, EBADF);
    while (!bytes.empty()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD put = 0;
      if (!WriteFile(h, bytes.data(), want, &put, nullptr)) return remember(false);
      if (put == 0) return remember_errno(false, EIO);
      bytes = bytes.subspan(put);
    }
    return true;
  }

  bool close(File& f) override {
    const win32::Checkpoints at_call;
    HANDLE h = win32::release(f.fd);
    f.fd = -1;
    if (h == nullptr) return true;  // closed already, for its removal
    if (h == INVALID_HANDLE_VALUE) return remember_errno(false, EBADF);
    return CloseHandle(h) || remember(false);
  }

  // Windows keeps no mode bits: the new worksheet takes the rights of its directory.
  bool set_permissions(File& /*f*/, unsigned /*permissions*/) override { return true; }

  bool remove(const std::string& name) override {
    const win32::Checkpoints at_call;
    std::wstring wide;
    if (!to_wide(name, wide)) return remember_errno(false, EINVAL);
    win32::close_open(name, false);
    return DeleteFileW(wide.c_str()) || remember(false);
  }

  bool rename(const std::string& from, const std::string& to) override {
    const win32::Checkpoints at_call;
    std::wstring a, b;
    if (!to_wide(from, a) || !to_wide(to, b)) return remember_errno(false, EINVAL);
    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           remember(false);
  }

  std::optional<std::string> make_private_directory(const std::string& prefix) override {
    const win32::Checkpoints at_call;
    static std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i) name += kChars[gen() % (sizeof kChars - 1)];
      std::wstring wide;
      if (!to_wide(name, wide)) return fail_with<std::string>(EINVAL);
      if (CreateDirectoryW(wide.c_str(), nullptr)) return name;
      if (GetLastError() != ERROR_ALREADY_EXISTS) return fail<std::string>();
    }
    return fail_with<std::string>(EEXIST);
  }

  bool remove_tree(const std::string& name) override {
    const win32::Checkpoints at_call;
    std::wstring wide;
    if (!to_wide(name, wide)) return remember_errno(false, EINVAL);
    win32::close_open(name, true);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(wide), ec);
    return !ec || remember_errno(false, ec.value());
  }

  // A symbolic link stands for the file it ends at; any other path for itself.
  std::string resolve_links(const std::string& path) override {
    const win32::Checkpoints at_call;
    std::wstring wide;
    if (!to_wide(path, wide)) return path;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return path;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring target(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
    if (n >= target.size()) {
      target.resize(n);
      n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
    }
    CloseHandle(h);
    if (n == 0 || n >= target.size()) return path;
    target.resize(n);
    return to_utf8(plain_path(target));
  }

  std::size_t open_files_allowed() override { return win32::kSlots; }

  std::string last_error() override { return win32::reason(error_); }

 private:
  FileInfo describe(HANDLE h) {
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

  template <typename T>
  std::optional<T> fail() {
    error_ = win32::errno_of(GetLastError());
    return std::nullopt;
  }
  template <typename T>
  std::optional<T> fail_with(int err) {
    error_ = err;
    return std::nullopt;
  }
  template <typename T>
  T remember(T value) {
    error_ = win32::errno_of(GetLastError());
    return value;
  }
  template <typename T>
  T remember_errno(T value, int err) {
    error_ = err;
    return value;
  }

  int error_ = 0;
};

}  // namespace

System& real() {
  static Win32System system;
  return system;
}

}  // namespace keldy::platform
