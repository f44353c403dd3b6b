/*
 * Runs a program as a child process, feeds its standard input, collects its output and reports how
 * it ended. Whatever allocates is prepared before the fork; the child then only sets up
 * descriptors, signals, limits and directory and execs. The parent serves the pipes in one poll
 * loop and reaps the child after it. No second thread is used: the pending signal or hook is
 * looked at between polls and waits, so `signal_when` runs on the caller's thread.
 */
#include "e2e/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef KELDY_BINARY
#error "KELDY_BINARY must name the keldy binary under test"
#endif

extern char** environ;

namespace keldy::testing {
namespace fs = std::filesystem;

namespace {

// Takes errno as the failed call left it, so no other call may come in between.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The parent's end of each pipe; -1 once closed.
struct Pipe {
  int parent = -1, child = -1;
};

Pipe make_pipe(bool parent_writes) {
  int fds[2];
  // The child keeps only the copies dup2 makes on 0, 1 and 2, which do not carry the close-on-exec
  // flag. A write end of its own input left open there would keep it from ever seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  return parent_writes ? Pipe{fds[1], fds[0]} : Pipe{fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) (void)::close(fd);  // a pipe end: nothing to lose
  // The -1 makes a second close harmless, has poll skip the entry, and lets the loop in run end
  // once all three are closed.
  fd = -1;
}

// argv[0] through PATH, looked up before fork: the child only calls what is safe there.
std::string find_program(const std::string& name) {
  // A relative path with a slash is resolved by execve after the chdir, so from the child's
  // directory.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty element of PATH means the current directory: "/bin::/usr/bin" tries "./name"
    // second.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;  // execv fails, and the child says so
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void die(const char* what) {
  // Read first, as the writes below may change errno.
  const char* why = std::strerror(errno);
  (void)!::write(2, what, std::strlen(what));  // the status says it already
  (void)!::write(2, ": ", 2);
  (void)!::write(2, why, std::strlen(why));
  (void)!::write(2, "\n", 1);
  ::_exit(127);
}

[[noreturn]] void start_child(const char* file, char* const* argv, const char* cwd, int in, int out,
                              int err, const RunOptions& options) {
  if (!options.both_to.empty()) {
    // One open serves both streams, so they share a file offset and neither overwrites the other.
    out = err = ::open(options.both_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) die("run_binary: open");
  } else if (!options.stdout_to.empty()) {
    out = ::open(options.stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) die("run_binary: open");
  }
  if (!options.stdin_from.empty()) {
    in = ::open(options.stdin_from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) die("run_binary: open");
  }
  // From here on die writes to the child's own standard error, so its message reaches the result
  // or the `both_to` file, with status 127.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) die("run_binary: dup2");
  // Nor does it inherit the test runner's descriptors: tests count on the ones it has.
  if (::close_range(3, ~0u, 0) != 0) die("run_binary: close_range");
  // The test process may ignore or block signals; the program under test starts clean.
  struct sigaction dfl {};
  // An ignored signal stays ignored across exec, and run itself ignores SIGPIPE; the signal mask
  // is inherited too.
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2,
                  SIGVTALRM, SIGPROF, SIGXCPU})
    ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.file_size_limit) {
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) die("run_binary: setrlimit");
    struct sigaction ign {};
    // Must follow the reset above, which covers SIGXFSZ. Ignored, it lets a write beyond the limit
    // fail with EFBIG instead of killing the child.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, nullptr);
  }
  // Comes after the opens, so relative paths in the options are taken from the test's directory,
  // not from `cwd`.
  if (::chdir(cwd) != 0) die("run_binary: chdir");
  ::execve(file, argv, environ);
  die("run_binary: execve");
}

RunResult run(const std::string& file, const std::vector<std::string>& argv_strings,
              const fs::path& cwd, const RunOptions& options) {
  // A child that stops reading its standard input must not kill the test with SIGPIPE.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  std::vector<std::string> args = argv_strings;
  std::vector<char*> argv;
  // These pointers lead into `args`, which must stay unchanged until the fork.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  Pipe in = make_pipe(true), out = make_pipe(false), err = make_pipe(false);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0)
    start_child(file.c_str(), argv.data(), dir.c_str(), in.child, out.child, err.child, options);
  // While the parent holds a write end of the output pipes, reading them never reports the end and
  // the loop below would not finish.
  close_fd(in.child);
  close_fd(out.child);
  close_fd(err.child);
  // A blocking write of all the remaining bytes could wait on a child that itself waits for its
  // output to be read.
  if (::fcntl(in.parent, F_SETFL, O_NONBLOCK) != 0) fail("fcntl");

  RunResult result;
  std::size_t fed = 0;
  if (options.stdin_bytes.empty()) close_fd(in.parent);
  bool signal_due = options.signal != 0 || options.signal_when;
  int wait_status = 0;
  bool reaped = false;

  auto send_signal_if_due = [&] {
    if (!signal_due) return;
    const bool now = options.signal_when
                         ? options.signal_when()
                         : std::chrono::steady_clock::now() - started >= options.signal_after;
    if (now) {
      // The child is not reaped yet, so its pid cannot belong to another process.
      if (options.signal != 0) ::kill(pid, options.signal);
      signal_due = false;
    }
  };
  // How long poll may wait before the signal has to be looked at again.
  auto timeout_ms = [&]() -> int {
    if (!signal_due) return -1;
    if (options.signal_when) return 1;
    // With `signal_after` 500 and 120 ms gone, poll waits at most 380. Elapsed time is rounded
    // down, so poll does not wake just short of the moment and spin.
    const auto left = options.signal_after - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started);
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
  };

  while (in.parent >= 0 || out.parent >= 0 || err.parent >= 0) {
    send_signal_if_due();
    pollfd fds[3] = {{in.parent, POLLOUT, 0}, {out.parent, POLLIN, 0}, {err.parent, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    // Also set when the child has closed its input; the write then fails with EPIPE and the pipe
    // is closed.
    if (fds[0].revents != 0) {
      const ssize_t n =
          ::write(in.parent, options.stdin_bytes.data() + fed, options.stdin_bytes.size() - fed);
      // A write may be partial: if 65536 of 100000 bytes fit, the next one starts at 65536.
      if (n > 0) fed += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == options.stdin_bytes.size())
        close_fd(in.parent);  // all fed, or the child stopped reading
    }
    for (int i : {1, 2}) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      // Returns 0 only once no process holds the write end, so a grandchild that inherited it
      // keeps the loop going.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 1 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(i == 1 ? out.parent : err.parent);
      }
    }
  }
  // The child may outlive its output streams; a signal still due is still sent.
  while (!reaped) {
    // Blocks only when no signal is due; otherwise it returns at once so that the condition can be
    // polled.
    const pid_t got = ::waitpid(pid, &wait_status, signal_due ? WNOHANG : 0);
    if (got == pid) {
      reaped = true;
    } else if (got == 0) {
      send_signal_if_due();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (errno != EINTR) {
      fail("waitpid");
    }
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.term_signal = WTERMSIG(wait_status);
  }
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
  // The child still sees argv[0] as the caller gave it; only the file to execute comes from the
  // search.
  return run(find_program(argv[0]), argv, cwd, options);
}

}  // namespace keldy::testing
