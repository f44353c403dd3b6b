// Eight bytes at a time, for every room that scans text: the analysis, the word scan
// and the cell pass look at every character of the text, and a test and a branch for
// each one, mispredicted at every word's end, cost more than the rest of their work.
// These helpers look at eight at once, each byte a lane: a byte's high bit marks it in
// the masks they return.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace keldy::bytes {

/// `v` with its bytes in the opposite order (for machines that store the high byte
/// first).
constexpr std::uint64_t reverse_bytes(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
  return r;
}

/// The eight characters at `p` as one number, the first in the lowest byte.
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = reverse_bytes(v);
  return v;
}

/// Puts the eight bytes of `v` at `p`, the lowest first.
inline void store8(char* p, std::uint64_t v) {
  if constexpr (std::endian::native != std::endian::little) v = reverse_bytes(v);
  std::memcpy(p, &v, 8);
}

/// How many bytes of `v` have their high bit set, where only high bits are set.
constexpr int count_high_bits(std::uint64_t v) {
  return static_cast<int>(((v >> 7) * 0x0101010101010101ull) >> 56);
}

/// The high bit of every byte of `v` that equals `byte`, and no other bit. Exact for
/// every byte: no carry crosses from one byte to the next.
constexpr std::uint64_t bytes_equal(std::uint64_t v, unsigned char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = v ^ (0x0101010101010101ull * byte);  // zero where equal
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

/// All bits of the bytes before the first byte marked in `marks`; all bits when none is.
constexpr std::uint64_t bytes_before(std::uint64_t marks) {
  return ((marks & (0 - marks)) >> 7) - 1;
}

}  // namespace keldy::bytes
