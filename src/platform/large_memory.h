// Memory for a large buffer that is read all over, such as the rows of a text kept for
// its cells: on Linux in pages of 2 MiB where the kernel has them, so that fewer of
// its pages' translations are looked up; elsewhere as any memory.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace keldy::platform {

struct FreeLarge {
  void operator()(char* bytes) const;
};
using LargeBytes = std::unique_ptr<char[], FreeLarge>;

/// Room for `n` bytes; throws std::bad_alloc when it cannot be had.
LargeBytes large_bytes(std::size_t n);

/// True where FencedBytes fences: on Linux.
#if defined(__linux__)
inline constexpr bool kFencesReads = true;
#else
inline constexpr bool kFencesReads = false;
#endif

/// Room for bytes, as LargeBytes, that a debug check can fence: after fence(n) its first
/// n bytes end where a page that cannot be read begins, so that the first read past
/// them faults at once. Where kFencesReads is false it fences nothing.
class FencedBytes {
 public:
  FencedBytes() = default;
  /// Room for `n` bytes; throws std::bad_alloc when it cannot be had.
  explicit FencedBytes(std::size_t n);
  FencedBytes(FencedBytes&& other) noexcept { *this = std::move(other); }
  FencedBytes& operator=(FencedBytes&& other) noexcept;
  ~FencedBytes() { reset(); }

  char* get() const { return start_; }
  void reset();
  /// Moves the first `n` bytes (at most the room) to the end of the readable room, and
  /// makes the room after them unreadable; get() then points to them.
  void fence(std::size_t n);

 private:
  char* base_ = nullptr;  // the room as the machine gave it
  std::size_t mapped_ = 0;
  char* start_ = nullptr;
};

}  // namespace keldy::platform
