// The Windows runner: CreateProcessW, pipes drained by threads, Ctrl-C and Ctrl-Break
// through GenerateConsoleCtrlEvent. The child starts in a process group of its own, so
// that a console event reaches it and not the tests.
#include <windows.h>

#include <algorithm>
#include <csignal>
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

// Sends `event` to the console of the child `pid`; false when Windows would not.
bool send_console_event(DWORD event, DWORD pid) {
  FreeConsole();
  if (!AttachConsole(pid)) return false;
  SetConsoleCtrlHandler(nullptr, TRUE);  // the tests themselves ignore it
  const bool sent = GenerateConsoleCtrlEvent(event, event == CTRL_C_EVENT ? 0 : pid);
  const DWORD why = GetLastError();
  FreeConsole();
  Sleep(10);  // the handler of the tests runs before the tests take Ctrl-C again
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetLastError(why);
  return sent;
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
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.child;
  si.hStdOutput = both != nullptr ? both : to_file != nullptr ? to_file : out.child;
  si.hStdError = both != nullptr ? both : err.child;
  // Console events reach the processes of one console: a child that is to get one has
  // a console of its own, which the tests attach to for the moment of sending.
  const bool console_event = options.signal == SIGINT || options.signal == SIGBREAK;
  DWORD creation = console_event ? CREATE_NEW_CONSOLE : 0;
  // In a group of its own Ctrl-C is off, so only Ctrl-Break is sent that way.
  if (options.signal == SIGBREAK) creation |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  const auto started = std::chrono::steady_clock::now();
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, creation, nullptr,
                      dir.c_str(), &si, &pi))
    fail("CreateProcessW " + file);
  close_handle(pi.hThread);
  close_handle(in.child);
  close_handle(out.child);
  close_handle(err.child);
  close_handle(both);
  close_handle(to_file);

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
    if (console_event) {
      if (!send_console_event(options.signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT,
                              pi.dwProcessId)) {
        result.signal_error = "Windows error " + std::to_string(GetLastError());
        TerminateProcess(pi.hProcess, 1);
        result.term_signal = options.signal;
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
