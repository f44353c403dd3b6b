// Test files written out by hand as hex listings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace keldy::testing {

/// The bytes of a hex listing: hex pairs separated by white space, "XX*N" for N times XX,
/// "#" to the end of the line a comment. Throws on anything else.
std::string hex_listing(const std::filesystem::path& path);

/// The same as a byte vector.
std::vector<std::uint8_t> hex_bytes(const std::filesystem::path& path);

}  // namespace keldy::testing
