// What the Win32 system and its console handler share: text of paths between UTF-8
// and UTF-16, Windows error codes as errno values, and the table of open handles.
// Included only by the Win32 files of this directory.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace keldy::platform::win32 {

/// `text` in UTF-16; false when it is not valid UTF-8.
bool to_wide(std::string_view text, std::wstring& wide);
/// `wide` in UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

/// The errno value that stands for a Windows error code, so that a reason reads as it
/// does on Linux.
int errno_of(DWORD code);
/// The reason for an errno value, in the words of the GNU C library.
std::string reason(int err);

/// Handles open through the system, by slot. The console handler closes what is left in
/// it before it removes the run's files, which Windows will not remove while open.
inline constexpr int kSlots = 2048;

/// A slot for `h`, or -1 when all are taken.
int adopt(HANDLE h);
/// The handle in `slot`, INVALID_HANDLE_VALUE when there is none.
HANDLE handle(int slot);
/// Empties `slot`; its handle, which the caller closes.
HANDLE release(int slot);
/// Closes every handle in the table: only for the console handler, with the lock held
/// and the main thread stopped.
void close_all();

/// The lock that the registrations, the table and the console handler share: while a
/// thread holds it, the handler cannot remove files or end the process.
void lock();
void unlock();

}  // namespace keldy::platform::win32
