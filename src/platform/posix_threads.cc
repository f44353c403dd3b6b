#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/threads.h"

namespace keldy::platform {

static_assert(sizeof(pthread_t) <= 8, "a thread's handle fits Thread's room");

unsigned processors_available() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  // More processors than the set above holds, or no affinity to ask for.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

Thread::~Thread() {
  if (started_) std::abort();  // a thread left running would outlive what it works on
}

bool Thread::start(Body body, void* context, std::size_t stack) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  bool made = ::pthread_attr_setstacksize(&attr, stack) == 0;
  // The new thread takes its signal mask from this one: every signal held while it is made.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  body_ = body;
  context_ = context;
  pthread_t handle{};
  if (made) {
    made = ::pthread_create(
               &handle, &attr,
               [](void* self) -> void* {
                 static_cast<const Thread*>(self)->run();
                 return nullptr;
               },
               this) == 0;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attr);
  if (!made) return false;
  std::memcpy(handle_, &handle, sizeof handle);
  started_ = true;
  return true;
}

void Thread::join() {
  if (!started_) return;
  pthread_t handle{};
  std::memcpy(&handle, handle_, sizeof handle);
  ::pthread_join(handle, nullptr);
  started_ = false;
}

}  // namespace keldy::platform
