// Interruption on Windows: Ctrl-C, Ctrl-Break and closing the console reach a handler
// that the system runs on a thread of its own. The handler raises the flag at which the
// main thread parks at its next call of the system (see win32_support.h), waits for
// that, closes the run's open files (Windows removes no open file), removes what is
// registered and ends the process with STATUS_CONTROL_C_EXIT, the status Windows gives
// a console program that Ctrl-C ends.
#include <windows.h>

#include <cwchar>

#include "platform/signals.h"
#include "platform/win32_support.h"

namespace keldy::platform {
namespace {

constexpr std::size_t kPathMax = 32768;
constexpr UINT kInterrupted = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The console handler's corner: it can be handed nothing, so it finds what to remove
// here. Written only with the lock held, read only by the handler with the lock held
// and by remove_registered_files(); `caught` tells whether this process is the program,
// which catches the console's events.
bool caught = false;
wchar_t work_dir[kPathMax];
int last_column = -1;
wchar_t temp_file[kPathMax];
bool held_for_good = false;

void copy_path(wchar_t (&to)[kPathMax], const std::string& from) {
  std::wstring wide;
  if (!win32::to_wide(from, wide)) wide.clear();
  const std::size_t n = wide.size() < kPathMax - 1 ? wide.size() : kPathMax - 1;
  std::wmemcpy(to, wide.data(), n);
  to[n] = L'\0';
}

// "<dir>/<index>.TMP", or for index -1 the text's copy, without the C runtime, whose
// locks the main thread may hold.
void column_path(wchar_t* out, std::size_t room, int index) {
  std::size_t at = 0;
  for (const wchar_t* p = work_dir; *p != L'\0' && at + 1 < room; ++p) out[at++] = *p;
  if (index < 0) {
    if (at + 1 < room) out[at++] = L'/';
    for (const char* p = kTextCopy; *p != '\0' && at + 1 < room; ++p) out[at++] = *p;
    out[at] = L'\0';
    return;
  }
  wchar_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + index % 10);
    index /= 10;
  } while (index > 0);
  if (at + 1 < room) out[at++] = L'/';
  while (n > 0 && at + 1 < room) out[at++] = digits[--n];
  for (const wchar_t* p = L".TMP"; *p != L'\0' && at + 1 < room; ++p) out[at++] = *p;
  out[at] = L'\0';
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
  win32::interrupt();
  win32::unlock();
  // A main thread busy outside the system, or stuck writing to a full pipe, is not
  // waited for long: its files are removed all the same.
  win32::wait_until_parked(2000);
  win32::lock();  // kept to the end: the main thread must not go on meanwhile
  remove_registered_files();
  TerminateProcess(GetCurrentProcess(), kInterrupted);
  return TRUE;
}

}  // namespace

void remove_registered_files() {
  // Without the C runtime, whose locks the main thread may hold, and without allocating.
  win32::lock();
  win32::close_all();
  if (temp_file[0] != L'\0') DeleteFileW(temp_file);
  if (work_dir[0] != L'\0') {
    static wchar_t path[kPathMax + 16];
    for (int i = 0; i <= last_column; ++i) {
      column_path(path, sizeof path / sizeof path[0], i);
      DeleteFileW(path);
    }
    column_path(path, sizeof path / sizeof path[0], -1);
    DeleteFileW(path);
    // A file that a call of the main thread still holds goes when that call ends.
    for (int attempt = 0; attempt < 100 && !RemoveDirectoryW(work_dir); ++attempt) Sleep(10);
  }
  win32::unlock();
}

void catch_interruptions() {
  caught = true;
  SetConsoleCtrlHandler(on_interruption, TRUE);
}

void hold_signals() {
  if (!caught) return;  // a test's or the fuzzer's process keeps its events
  win32::lock();
  if (win32::interrupted()) {
    // Too late: the handler is removing the files, and the worksheet must not appear.
    win32::unlock();
    win32::checkpoint();
  }
  held_for_good = true;
  win32::unlock();
}

// Windows removes by path: the directory's own path is the parent's prefix and the name.
void register_work_directory(const File& parent, const std::string& name, const File& /*dir*/,
                             int last) {
  SignalsHeld held;
  copy_path(work_dir, name.empty() ? name : path_in(parent, name));
  last_column = last;
}

void register_temporary_file(const File& parent, const std::string& name) {
  SignalsHeld held;
  copy_path(temp_file, name.empty() ? name : path_in(parent, name));
}

SignalsHeld::SignalsHeld() : saved_{} { win32::enter_held(); }

SignalsHeld::~SignalsHeld() { win32::leave_held(); }

}  // namespace keldy::platform
