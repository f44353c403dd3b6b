#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace keldy::platform {
namespace {

// Every signal whose default action ends the process, sent by a user or the system: a
// closed pipe on standard output, an expired CPU limit, a power failure and the
// real-time signals end the run like an interruption, files removed. The crash
// signals (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS) keep their default action, so that a
// crash stays a crash for whoever watches the run.
constexpr int kSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
    SIGUSR1,   SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr std::size_t kPathMax = 4096;

// The signals caught: the named ones and SIGRTMIN..SIGRTMAX, which the C library
// numbers only as the program runs.
const sigset_t& caught_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kSignals) sigaddset(&s, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
    return s;
  }();
  return set;
}

// The signal handler's corner: the handler can be handed nothing, so it finds what
// to remove here. Written only while the signals are held,
// read only by the handler and by remove_registered_files(); `caught` tells whether
// this process is the program, which catches the signals.
bool caught = false;
int work_parent = -1, work_fd = -1;
char work_dir[kPathMax];
int last_column = -1;
int temp_parent = -1;
char temp_file[kPathMax];

void copy_path(char (&to)[kPathMax], const std::string& from) {
  const std::size_t n = from.size() < kPathMax - 1 ? from.size() : kPathMax - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// "<index>.TMP" without any call that is unsafe in a handler.
void column_name(char* out, std::size_t room, int index) {
  std::size_t at = 0;
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index > 0);
  while (n > 0 && at + 1 < room) out[at++] = digits[--n];
  for (const char* p = ".TMP"; *p != '\0' && at + 1 < room; ++p) out[at++] = *p;
  out[at] = '\0';
}

extern "C" void on_interruption(int sig) {
  remove_registered_files();
  ::_exit(128 + sig);
}

}  // namespace

void remove_registered_files() {
  if (temp_file[0] != '\0') ::unlinkat(temp_parent, temp_file, 0);
  if (work_dir[0] != '\0') {
    char name[32];
    for (int i = 0; i <= last_column; ++i) {
      column_name(name, sizeof name, i);
      ::unlinkat(work_fd, name, 0);
    }
    ::unlinkat(work_fd, kTextCopy, 0);
    ::unlinkat(work_parent, work_dir, AT_REMOVEDIR);
  }
}

void catch_interruptions() {
  caught = true;
  struct sigaction sa {};
  sa.sa_handler = on_interruption;
  sa.sa_mask = caught_signals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&sa.sa_mask, sig) != 1) continue;
    struct sigaction old {};
    // A signal ignored by whoever started us stays ignored, as nohup expects.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

void hold_signals() {
  if (!caught) return;  // a test's or the fuzzer's process keeps its signals
  // Every signal that can be held, also those keldy does not catch: a signal that
  // arrives now is dropped at the end of the process and cannot make it look failed.
  sigset_t block;
  sigfillset(&block);
  ::sigprocmask(SIG_BLOCK, &block, nullptr);
}

void register_work_directory(const File& parent, const std::string& name, const File& dir,
                             int last) {
  SignalsHeld held;
  copy_path(work_dir, name);
  work_parent = parent.fd;
  work_fd = dir.fd;
  last_column = last;
}

void register_temporary_file(const File& parent, const std::string& name) {
  SignalsHeld held;
  copy_path(temp_file, name);
  temp_parent = parent.fd;
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 16);

SignalsHeld::SignalsHeld() {
  ::sigprocmask(SIG_BLOCK, &caught_signals(), reinterpret_cast<sigset_t*>(saved_));
}

SignalsHeld::~SignalsHeld() {
  ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace keldy::platform
