#include "platform/win32_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/system.h"  // the errno values Windows lacks

namespace keldy::platform::win32 {
namespace {

// The handles, taken out of the table by exchange, so that the console handler and the
// main thread, closing it at once, close each handle once. The path each slot's file was
// opened by, and the slots whose file was closed so that it could be removed, are the
// main thread's alone.
std::array<std::atomic<HANDLE>, kSlots> slots{};
std::array<std::string, kSlots> paths{};
std::array<bool, kSlots> stale{};

}  // namespace

bool to_wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), n) != n)
    return false;
  // A path of the \\?\ form reaches the file system as it stands, where a forward slash
  // separates nothing: the ones put between a directory and its files become backslashes.
  if (wide.starts_with(LR"(\\?\)")) std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return true;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NETNAME_DELETED:  // the file's share went away under an open handle
      return ESTALE;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return ENOSYS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME:  // a loop of links, or one too many
      return ELOOP;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

std::string reason(int err) {
  switch (err) {
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case ENOSPC:
      return "No space left on device";
    case EFBIG:
      return "File too large";
    case EMFILE:
      return "Too many open files";
    case ENOMEM:
      return "Cannot allocate memory";
    case ENOTDIR:
      return "Not a directory";
    case ENOTEMPTY:
      return "Directory not empty";
    case ENAMETOOLONG:
      return "File name too long";
    case EINVAL:
      return "Invalid argument";
    case EXDEV:
      return "Invalid cross-device link";
    case EPIPE:
      return "Broken pipe";
    case EISDIR:
      return "Is a directory";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EROFS:
      return "Read-only file system";
    case EDQUOT:
      return "Disk quota exceeded";
    case ESTALE:
      return "Stale file handle";
    case ENOSYS:
      return "Function not implemented";
    case EPERM:
      return "Operation not permitted";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EINTR:
      return "Interrupted system call";
    case EBADF:
      return "Bad file descriptor";
    default:
      return "Input/output error";
  }
}

int adopt(HANDLE h, const std::string& path) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots[i].load() != nullptr || stale[i]) continue;
    slots[i].store(h);
    paths[i] = path;
    if (ended_by_handler()) {
      // The handler may have closed the table before this slot was filled.
      if (HANDLE back = slots[i].exchange(nullptr)) CloseHandle(back);
      wait_for_end();
    }
    return static_cast<int>(i);
  }
  return -1;
}

HANDLE handle(int slot) {
  if (slot < 0 || slot >= kSlots) return INVALID_HANDLE_VALUE;
  HANDLE h = slots[static_cast<std::size_t>(slot)].load();
  return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

HANDLE release(int slot) {
  if (slot < 0 || slot >= kSlots) return INVALID_HANDLE_VALUE;
  const auto i = static_cast<std::size_t>(slot);
  HANDLE h = slots[i].exchange(nullptr);
  const bool closed_for_removal = stale[i];
  stale[i] = false;
  paths[i].clear();
  if (closed_for_removal) return nullptr;
  return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

std::size_t slots_free() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kSlots; ++i) n += slots[i].load() == nullptr && !stale[i];
  return n;
}

void close_open(std::string_view path, bool and_within) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    const std::string& p = paths[i];
    const bool within = and_within && p.size() > path.size() && p.starts_with(path) &&
                        (p[path.size()] == '/' || p[path.size()] == '\\');
    if (p != path && !within) continue;
    if (HANDLE h = slots[i].exchange(nullptr)) {
      CloseHandle(h);
      stale[i] = true;  // kept from new files until its owner lets go of it
    }
  }
}

void close_all() {
  for (auto& slot : slots)
    if (HANDLE h = slot.exchange(nullptr)) CloseHandle(h);
}

}  // namespace keldy::platform::win32
