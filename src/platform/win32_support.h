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
/// Closes every handle in the table: only for the console handler, with the lock held
/// and the main thread parked or stuck in a call that no longer matters.
void close_all();

/// The lock that the registrations, the table and the console handler share: while a
/// thread holds it, the handler cannot remove files or end the process.
void lock();
void unlock();

/// Interruption, seen from the main thread. The console handler runs on a thread of its
/// own and cannot stop the main thread safely where it stands (it may hold the heap's
/// lock), so it raises a flag; every call of the system passes a checkpoint on its way
/// in and out, where the main thread parks for good once the flag is up. Inside a
/// SignalsHeld region it goes on to the region's end and parks there.
void interrupt();
bool interrupted();
/// Parks the calling thread for good when the flag is up and it holds no SignalsHeld.
void checkpoint();
/// Waits up to `ms` milliseconds for the main thread to park; true when it has.
bool wait_until_parked(DWORD ms);
/// SignalsHeld regions of the main thread, entered and left.
void enter_held();
void leave_held();

/// A checkpoint on the way into a call and another on the way out.
class Checkpoints {
 public:
  Checkpoints() { checkpoint(); }
  ~Checkpoints() { checkpoint(); }
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;
};

}  // namespace keldy::platform::win32
