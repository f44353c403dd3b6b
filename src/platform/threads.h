// Worker threads for work that can be spread over the processors: each is made with
// every signal held back, so that signals and what they end stay with the main thread,
// and with a stack of the size asked for, whatever limit the main thread's stack has.
#pragma once

#include <cstddef>

namespace keldy::platform {

/// The processors this process may run on (its affinity), at least 1.
unsigned processors_available();

/// One worker thread. A Thread that was started must be joined before it goes, and stays
/// where it is until then.
class Thread {
 public:
  using Body = void (*)(void* context);

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  /// Runs `body(context)` on a new thread with a stack of `stack` bytes and every signal
  /// that can be held held back; false, with nothing started, when the system cannot
  /// make the thread (a limit of the address space, of processes, or of memory).
  bool start(Body body, void* context, std::size_t stack);
  /// What the new thread runs: the body with its context.
  void run() const { body_(context_); }
  /// Waits for the thread to end; does nothing when none was started.
  void join();

 private:
  alignas(8) unsigned char handle_[8] = {};
  Body body_ = nullptr;
  void* context_ = nullptr;
  bool started_ = false;
};

}  // namespace keldy::platform
