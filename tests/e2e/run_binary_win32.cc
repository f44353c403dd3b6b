// The Windows runner: CreateProcessW, pipes drained by threads, and the console's events
// (Ctrl-C, Ctrl-Break, a closing console) delivered as the console delivers them: by a
// thread that starts in the child at kernel32's CtrlRoutine, which calls its handlers.
// So they reach the child alone, and also under wine, whose consoles pass no events
// between processes.
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "e2e/run_binary.h"

#ifndef KELDY_BINARY
#error "KELDY_BINARY must name the keldy binary under test"
#endif

namespace keldy::testing {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// One argument as the C runtime of the child splits its command line back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// A pipe whose child end is inherited and whose parent end is not.
struct Pipe {
  HANDLE parent = nullptr, child = nullptr;
};

Pipe make_pipe(bool parent_writes) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) fail("CreatePipe");
  Pipe p = parent_writes ? Pipe{write_end, read_end} : Pipe{read_end, write_end};
  SetHandleInformation(p.parent, HANDLE_FLAG_INHERIT, 0);
  return p;
}

void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// Arguments are UTF-8, as keldy takes them.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

void drain(HANDLE from, std::string& into) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

std::wstring application(const std::string& name) {
  std::wstring given = wide(name);
  if (name.find_first_of("/\\") != std::string::npos) return given;
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, given.c_str(), L".exe", MAX_PATH, found, nullptr) == 0) return given;
  return found;
}

// Delivers the console event `event` to the child `process`; false when it cannot be.
bool send_console_event(DWORD event, HANDLE process) {
  // kernel32 lies at the same address in every process of the session.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (routine == nullptr) return false;
  HANDLE thread =
      CreateRemoteThread(process, nullptr, 0, routine,
                         // The routine takes the event as its one argument, in a pointer's place.
                         reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
                             static_cast<std::uintptr_t>(event)),
                         0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

// The console event that `signal` stands for, if it stands for one.
std::optional<DWORD> console_event_of(int signal) {
  switch (signal) {
    case SIGINT:
      return CTRL_C_EVENT;
    case SIGBREAK:
      return CTRL_BREAK_EVENT;
    case kConsoleClosed:
      return CTRL_CLOSE_EVENT;
    default:
      return std::nullopt;
  }
}

RunResult run(const std::string& file, const std::vector<std::string>& argv, const fs::path& cwd,
              const RunOptions& options) {
  if (options.file_size_limit) throw std::invalid_argument("no file size limit on Windows");
  std::wstring line;
  for (const std::string& a : argv) append_quoted(line, wide(a));
  const std::wstring app = application(file), dir = cwd.wstring();

  Pipe in = make_pipe(true), out = make_pipe(false), err = make_pipe(false);
  HANDLE both = nullptr, to_file = nullptr;
  auto open_for_child = [](const fs::path& p) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("CreateFileW " + p.string());
    return h;
  };
  if (!options.both_to.empty()) both = open_for_child(options.both_to);
  if (!options.stdout_to.empty()) to_file = open_for_child(options.stdout_to);
  HANDLE from_file = nullptr;
  if (!options.stdin_from.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    from_file = CreateFileW(options.stdin_from.wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from_file == INVALID_HANDLE_VALUE) fail("CreateFileW " + options.stdin_from.string());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = from_file != nullptr ? from_file : in.child;
  si.hStdOutput = both != nullptr ? both : to_file != nullptr ? to_file : out.child;
  si.hStdError = both != nullptr ? both : err.child;
  PROCESS_INFORMATION pi{};
  const auto started = std::chrono::steady_clock::now();
  // Wine, when the machine is busy, now and then fails to start a process with
  // ERROR_INTERNAL_ERROR, a fault of its own that the next attempt does not meet.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                       &si, &pi))
      break;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) fail("CreateProcessW " + file);
    Sleep(100);
  }
  close_handle(pi.hThread);
  close_handle(in.child);
  close_handle(out.child);
  close_handle(err.child);
  close_handle(both);
  close_handle(to_file);
  close_handle(from_file);

  RunResult result;
  std::thread feeder([&] {
    DWORD put = 0;
    std::size_t fed = 0;
    while (fed < options.stdin_bytes.size() &&
           WriteFile(in.parent, options.stdin_bytes.data() + fed,
                     static_cast<DWORD>(options.stdin_bytes.size() - fed), &put, nullptr))
      fed += put;
    close_handle(in.parent);  // all fed, or the child stopped reading
  });
  std::thread out_reader([&] { drain(out.parent, result.out); });
  std::thread err_reader([&] { drain(err.parent, result.err); });

  bool signal_due = options.signal != 0 || options.signal_when;
  while (WaitForSingleObject(pi.hProcess, signal_due ? 1 : INFINITE) == WAIT_TIMEOUT) {
    const bool now = options.signal_when
                         ? options.signal_when()
                         : std::chrono::steady_clock::now() - started >= options.signal_after;
    if (!now) continue;
    signal_due = false;
    if (options.signal == 0) continue;  // a hook only
    if (const auto event = console_event_of(options.signal)) {
      // A child that ends meanwhile takes no thread; only one that lives on is a failure.
      if (!send_console_event(*event, pi.hProcess)) {
        const DWORD why = GetLastError();
        if (WaitForSingleObject(pi.hProcess, 1000) == WAIT_TIMEOUT) {
          result.signal_error = "Windows error " + std::to_string(why);
          TerminateProcess(pi.hProcess, 1);
          result.term_signal = options.signal;
        }
      }
    } else {
      TerminateProcess(pi.hProcess, 1);
      result.term_signal = options.signal;
    }
  }
  feeder.join();
  out_reader.join();
  err_reader.join();
  close_handle(out.parent);
  close_handle(err.parent);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  close_handle(pi.hProcess);
  if (result.term_signal == 0) result.status = static_cast<int>(code);
  return result;
}

}  // namespace

RunResult run_keldy(const std::vector<std::string>& args, const fs::path& cwd,
                    const RunOptions& options) {
  std::vector<std::string> argv{KELDY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(KELDY_BINARY, argv, cwd, options);
}

RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd,
                      const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run_program: no program named");
  return run(argv[0], argv, cwd, options);
}

}  // namespace keldy::testing
