// Interruption on Windows: Ctrl-C, Ctrl-Break and closing the console reach a handler
// that the system runs on a thread of its own. The handler only raises a flag. The main
// thread, at its next call of the system, ends the run: it closes the run's open files
// (Windows removes no open file), removes what is registered and ends the process with
// STATUS_CONTROL_C_EXIT, the status Windows gives a console program that Ctrl-C ends.
// A main thread that does not come by within two seconds, stuck writing to a full pipe
// or busy outside the system, has the run ended by the handler in the same way.
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "platform/signals.h"
#include "platform/win32_support.h"

namespace keldy::platform {
namespace {

constexpr std::size_t kPathMax = 32768;
constexpr UINT kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT
constexpr DWORD kBoundMs = 2000;  // how long the handler leaves the end to the main thread

// Where the run stands: the handler moves it from Running to Interrupted, the main
// thread from Running to Placing (the worksheet is going into place: no more
// interruptions), and whichever thread ends the interrupted run from Interrupted to
// Ending, so that only one does.
enum State : int { kRunning, kInterrupted, kPlacing, kEnding };
std::atomic<int> state{kRunning};
// SignalsHeld regions the main thread is in: it ends the run only outside them, and the
// handler waits for it to leave them.
std::atomic<int> held{0};
// True once the handler ends the run itself, the main thread out of its regions.
std::atomic<bool> by_handler{false};

// What to remove: the handler can be handed nothing, so it finds it here. Written by the
// main thread inside SignalsHeld regions; `caught` tells whether this process is the
// program, which catches the console's events.
bool caught = false;
wchar_t work_dir[kPathMax];
int last_column = -1;
wchar_t temp_file[kPathMax];

void copy_path(wchar_t (&to)[kPathMax], const std::string& from) {
  std::wstring wide;
  if (!win32::to_wide(from, wide)) wide.clear();
  const std::size_t n = wide.size() < kPathMax - 1 ? wide.size() : kPathMax - 1;
  std::wmemcpy(to, wide.data(), n);
  to[n] = L'\0';
}

// "<dir>\\<index>.TMP", or for index -1 the text's copy, without the C runtime, whose
// locks the main thread may hold. The backslash separates in every form of path, the
// \\?\ one too.
void column_path(wchar_t* out, std::size_t room, int index) {
  std::size_t at = 0;
  for (const wchar_t* p = work_dir; *p != L'\0' && at + 1 < room; ++p) out[at++] = *p;
  if (index < 0) {
    if (at + 1 < room) out[at++] = L'\\';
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
  if (at + 1 < room) out[at++] = L'\\';
  while (n > 0 && at + 1 < room) out[at++] = digits[--n];
  for (const wchar_t* p = L".TMP"; *p != L'\0' && at + 1 < room; ++p) out[at++] = *p;
  out[at] = L'\0';
}

// Takes the interrupted run's end for the calling thread; false when the other has it.
bool take_the_end() {
  int expected = kInterrupted;
  return state.compare_exchange_strong(expected, kEnding);
}

[[noreturn]] void end_interrupted_run() {
  remove_registered_files();
  TerminateProcess(GetCurrentProcess(), kControlCExit);
  win32::wait_for_end();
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
  int was = kRunning;
  if (!state.compare_exchange_strong(was, kInterrupted) && was == kPlacing) {
    // The worksheet is going into place: let the run end by itself. A closing console
    // ends the process when the handler returns, so the handler waits for that end.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    win32::wait_for_end();
  }
  Sleep(kBoundMs);
  if (!take_the_end()) win32::wait_for_end();  // the main thread is ending the run
  // A region the main thread is in holds a file and its registration: the end waits
  // for it to be left, and a region entered now waits for the end at its start.
  while (held.load() != 0) Sleep(1);
  by_handler = true;
  end_interrupted_run();
}

}  // namespace

namespace win32 {

void end_if_interrupted() {
  if (held.load() != 0) return;
  const int now = state.load();
  if (now == kInterrupted && take_the_end()) end_interrupted_run();
  if (now == kInterrupted || now == kEnding) wait_for_end();
}

bool ended_by_handler() { return by_handler.load(); }

void wait_for_end() {
  for (;;) Sleep(INFINITE);
}

}  // namespace win32

void remove_registered_files() {
  // Without the C runtime, whose locks the main thread may hold, and without allocating.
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
}

void catch_interruptions() {
  caught = true;
  SetConsoleCtrlHandler(on_interruption, TRUE);
}

void hold_signals() {
  if (!caught) return;  // a test's or the fuzzer's process keeps its events
  int was = kRunning;
  // Too late when the flag is up already: the worksheet must not appear.
  if (!state.compare_exchange_strong(was, kPlacing)) win32::end_if_interrupted();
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

SignalsHeld::SignalsHeld() : saved_{} {
  ++held;
  if (state.load() == kEnding) {
    --held;  // the handler is ending the run: nothing is to be registered any more
    win32::wait_for_end();
  }
}

SignalsHeld::~SignalsHeld() {
  --held;
  win32::end_if_interrupted();
}

}  // namespace keldy::platform
