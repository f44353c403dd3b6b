#include "platform/large_memory.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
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
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return LargeBytes(static_cast<char*>(p));
  }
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

}  // namespace keldy::platform
