// Reading a WQ1 record's fields back, low byte first, and the words that describe them
// in messages: for every reader of WQ1 files. Callers check that
// the bytes a field needs are there before they read it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace keldy::worksheet {

inline std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8u));
}

inline std::int16_t s16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::bit_cast<std::int16_t>(u16(b, at));
}

inline double f64(std::span<const std::uint8_t> b, std::size_t at) {
  static_assert(std::numeric_limits<double>::is_iec559);
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = (v << 8u) | b[at + i];
  return std::bit_cast<double>(v);
}

/// "1 byte", "3 bytes".
inline std::string count(std::size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

/// "0x5120".
inline std::string hex16(std::uint16_t v) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex = "0x0000";
  for (std::size_t i = 0; i < 4; ++i) hex[5 - i] = kDigits[(v >> (4 * i)) & 0xFu];
  return hex;
}

/// `name` when it is not empty, else "opcode 16 (0x0010)".
inline std::string describe_opcode(std::uint16_t opcode, std::string_view name) {
  if (!name.empty()) return std::string(name);
  return "opcode " + std::to_string(opcode) + " (" + hex16(opcode) + ")";
}

}  // namespace keldy::worksheet
