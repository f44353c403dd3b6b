#include <windows.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/threads.h"

namespace keldy::platform {

static_assert(sizeof(HANDLE) <= 8, "a thread's handle fits Thread's room");

unsigned processors_available() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

Thread::~Thread() {
  if (started_) std::abort();  // a thread left running would outlive what it works on
}

// The console's events reach a thread of the system's own (win32_signals.cc), never a
// worker: there is no signal to hold back here.
bool Thread::start(Body body, void* context, std::size_t stack) {
  body_ = body;
  context_ = context;
  const HANDLE handle = ::CreateThread(
      nullptr, stack,
      [](LPVOID self) -> DWORD {
        static_cast<const Thread*>(self)->run();
        return 0;
      },
      this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) return false;
  std::memcpy(handle_, &handle, sizeof handle);
  started_ = true;
  return true;
}

void Thread::join() {
  if (!started_) return;
  HANDLE handle = nullptr;
  std::memcpy(&handle, handle_, sizeof handle);
  ::WaitForSingleObject(handle, INFINITE);
  ::CloseHandle(handle);
  started_ = false;
}

}  // namespace keldy::platform
