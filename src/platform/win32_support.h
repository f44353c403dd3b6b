// What the Win32 system and its console handler share: text of paths between UTF-8
// and UTF-16, Windows error codes as errno values, the table of open handles and the
// end of an interrupted run.
// Included only by the Win32 files of this directory.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace keldy::platform::win32 {

/// `text` in UTF-16, forward slashes made backslashes in a path of the \\?\ form;
/// false when it is not valid UTF-8.
bool to_wide(std::string_view text, std::wstring& wide);
/// `wide` in UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

/// The errno value that stands for a Windows error code, so that a reason reads as it
/// does on Linux.
int errno_of(DWORD code);
/// The reason for an errno value, in the words of the GNU C library.
std::string reason(int err);

/// Handles open through the system, by slot. A run that stops closes what it still
/// holds of its files from here, and so does the end of an interrupted run: Windows
/// removes no open file.
inline constexpr int kSlots = 2048;

/// A slot for `h`, opened by `path`, or -1 when all are taken.
int adopt(HANDLE h, const std::string& path);
/// The handle in `slot`, INVALID_HANDLE_VALUE when there is none.
HANDLE handle(int slot);
/// Slots that adopt() may still fill.
std::size_t slots_free();
/// Empties `slot`; its handle, which the caller closes; nullptr when close_open() has
/// closed it already, INVALID_HANDLE_VALUE when there is none.
HANDLE release(int slot);
/// Closes the files open by `path`, and with `and_within` those open by a path inside
/// it: Windows removes no open file, nor a directory with one in it. A run that stops
/// removes its files while the writers of the failed stage still hold them.
void close_open(std::string_view path, bool and_within);
/// Closes every handle in the table; from any thread.
void close_all();

/// Interruption, seen from the system's calls (win32_signals.cc). The console handler
/// raises a flag; every call passes end_if_interrupted() on its way in, where the main
/// thread, outside any SignalsHeld region, ends the interrupted run: its files closed and
/// removed, the process ended with STATUS_CONTROL_C_EXIT.
void end_if_interrupted();
/// True once the console handler itself ends the run (the main thread did not come by
/// in time): a file opened then must be closed again by its opener, and the main thread
/// waits for the end.
bool ended_by_handler();
[[noreturn]] void wait_for_end();

}  // namespace keldy::platform::win32
