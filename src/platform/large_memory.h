// Memory for a large buffer that is read all over, such as the rows of a text kept for
// its cells: on Linux in pages of 2 MiB where the kernel has them, so that fewer of
// its pages' translations are looked up; elsewhere as any memory.
#pragma once

#include <cstddef>
#include <memory>

namespace keldy::platform {

struct FreeLarge {
  void operator()(char* bytes) const;
};
using LargeBytes = std::unique_ptr<char[], FreeLarge>;

/// Room for `n` bytes; throws std::bad_alloc when it cannot be had.
LargeBytes large_bytes(std::size_t n);

}  // namespace keldy::platform
