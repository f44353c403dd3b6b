#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace keldy::platform {
namespace {

struct Seen {
  std::atomic<int> runs{0};
  bool all_held = true;
};

// What a worker sees of itself: it ran, and which signals it holds back.
void look(void* context) {
  auto& s = *static_cast<Seen*>(context);
#if !defined(_WIN32)
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX})
    if (sigismember(&mask, sig) != 1) s.all_held = false;
#endif
  ++s.runs;
}

// A worker runs its body once, with its context, and is waited for; on POSIX it holds
// back every signal, so that signals reach the main thread alone, and the main thread's
// own mask is as it was.
TEST(Threads, AWorkerRunsItsBodyWithEverySignalHeld) {
  EXPECT_GE(processors_available(), 1u);
  Seen seen;
#if !defined(_WIN32)
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
#endif
  Thread t;
  ASSERT_TRUE(t.start(look, &seen, 64u << 10));
  t.join();
  t.join();  // a second join does nothing
  EXPECT_EQ(seen.runs.load(), 1);
  EXPECT_TRUE(seen.all_held) << "a worker may take a signal";
#if !defined(_WIN32)
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int sig = 1; sig < NSIG; ++sig)
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "signal " << sig;
#endif
}

}  // namespace
}  // namespace keldy::platform
