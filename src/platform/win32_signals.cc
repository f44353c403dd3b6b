// Interruption on Windows: Ctrl-C, Ctrl-Break and closing the console reach a handler
// that the system runs on a thread of its own. The handler takes the lock that every
// registration holds, stops the main thread, closes the run's open files (Windows
// removes no open file), removes what is registered and ends the process with
// STATUS_CONTROL_C_EXIT, the status Windows gives a console program that Ctrl-C ends.
#include <windows.h>

#include <cwchar>

#include "platform/signals.h"
#include "platform/win32_support.h"

namespace keldy::platform {
namespace {

constexpr std::size_t kPathMax = 32768;
constexpr UINT kInterrupted = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Written only with the lock held, read only by the handler with the lock held.
wchar_t work_dir[kPathMax];
int last_column = -1;
wchar_t temp_file[kPathMax];
HANDLE main_thread = nullptr;
bool held_for_good = false;

void copy_path(wchar_t (&to)[kPathMax], const std::string& from) {
  std::wstring wide;
  if (!win32::to_wide(from, wide)) wide.clear();
  const std::size_t n = wide.size() < kPathMax - 1 ? wide.size() : kPathMax - 1;
  std::wmemcpy(to, wide.data(), n);
  to[n] = L'\0';
}

void column_path(wchar_t* out, std::size_t room, int index) {
  std::swprintf(out, room, L"%ls/%d.TMP", work_dir, index);
}

BOOL WINAPI on_interruption(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  win32::lock();
  if (held_for_good) {
    // The worksheet is going into place: let the run end by itself. A closing console
    // ends the process when the handler returns, so the handler waits for that end.
    win32::unlock();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    Sleep(INFINITE);
  }
  if (main_thread != nullptr) SuspendThread(main_thread);
  win32::close_all();
  if (temp_file[0] != L'\0') DeleteFileW(temp_file);
  if (work_dir[0] != L'\0') {
    static wchar_t path[kPathMax + 16];
    for (int i = 0; i <= last_column; ++i) {
      column_path(path, sizeof path / sizeof path[0], i);
      DeleteFileW(path);
    }
    RemoveDirectoryW(work_dir);
  }
  // No clean-up of the C runtime: the main thread is stopped and may hold its locks.
  TerminateProcess(GetCurrentProcess(), kInterrupted);
  return TRUE;
}

}  // namespace

void catch_interruptions() {
  win32::lock();
  if (main_thread == nullptr)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  win32::unlock();
  SetConsoleCtrlHandler(on_interruption, TRUE);
}

void hold_signals() {
  win32::lock();
  held_for_good = true;
  win32::unlock();
}

void register_work_directory(const std::string& dir, int last) {
  SignalsHeld held;
  copy_path(work_dir, dir);
  last_column = last;
}

void register_temporary_file(const std::string& path) {
  SignalsHeld held;
  copy_path(temp_file, path);
}

SignalsHeld::SignalsHeld() : saved_{} { win32::lock(); }

SignalsHeld::~SignalsHeld() { win32::unlock(); }

}  // namespace keldy::platform
