/*
 * Gives out buffers and takes each back by the route it came from. large_bytes draws on the malloc
 * family whatever the size, so FreeLarge can release them all with free. On Linux FencedBytes maps
 * whole pages of its own, because page protection works on nothing smaller, and unmaps them in
 * reset(). Its bytes are written through get() first and fenced afterwards; the fence may shift
 * them, so get() must be asked again.
 */
#include "platform/large_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace keldy::platform {

#if defined(__linux__)
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void FreeLarge::operator()(char* bytes) const { std::free(bytes); }

LargeBytes large_bytes(std::size_t n) {
  // Below a huge page the rounding would cost more memory than the pages save time.
  if (n < kHugePage) {
    // malloc(0) may return null, which would pass for a failure here.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return LargeBytes(static_cast<char*>(p));
  }
  // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB.
  const std::size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  (void)madvise(p, rounded, MADV_HUGEPAGE);  // only advice: without it, small pages
  return LargeBytes(static_cast<char*>(p));
}
#else
void FreeLarge::operator()(char* bytes) const { std::free(bytes); }

LargeBytes large_bytes(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return LargeBytes(static_cast<char*>(p));
}
#endif

FencedBytes& FencedBytes::operator=(FencedBytes&& other) noexcept {
  if (this != &other) {
    reset();
    // Emptying `other` keeps its destructor from releasing the room a second time.
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    start_ = std::exchange(other.start_, nullptr);
  }
  return *this;
}

#if defined(__linux__)
namespace {
std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
std::size_t whole_pages(std::size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }
}  // namespace

// The extra page leaves something to fence even when `n` fills its pages exactly.
FencedBytes::FencedBytes(std::size_t n) : mapped_(whole_pages(n) + page_size()) {
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = start_ = static_cast<char*>(p);
}

void FencedBytes::reset() {
  if (base_ != nullptr) (void)munmap(base_, mapped_);  // only memory: nothing to lose
  base_ = start_ = nullptr;
  mapped_ = 0;
}

void FencedBytes::fence(std::size_t n) {
  const std::size_t readable = whole_pages(n);
  // With 4096-byte pages and n = 5000, readable is 8192 and the bytes start at 3192.
  start_ = base_ + (readable - n);
  // The old and new places can overlap, which memcpy would not allow.
  std::memmove(start_, base_, n);
  // Fails only for want of memory to split the mapping: then the room stays readable.
  (void)mprotect(base_ + readable, mapped_ - readable, PROT_NONE);
}
#else
FencedBytes::FencedBytes(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  base_ = start_ = static_cast<char*>(p);
}

void FencedBytes::reset() {
  std::free(base_);
  base_ = start_ = nullptr;
}

void FencedBytes::fence(std::size_t) {}
#endif

}  // namespace keldy::platform
