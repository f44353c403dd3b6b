/*
 * Turns a listing into bytes word by word, after cutting each line at its "#".
 */
#include "support/hex_listing.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace keldy::testing {

std::string hex_listing(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot be opened");
  std::string bytes;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string w; words >> w;) {
      // `used` is the number of characters stoul took and must end as 2. "FF*3" passes and gives
      // three bytes; "FF*" and "FFF" have a wrong length, so it is set to 0 to reach the same
      // throw.
      std::size_t used = 0;
      const unsigned long byte = std::stoul(w.substr(0, 2), &used, 16);
      unsigned long times = 1;
      if (w.size() > 3 && w[2] == '*')
        times = std::stoul(w.substr(3));
      else if (w.size() != 2)
        used = 0;
      if (used != 2) throw std::invalid_argument(path.string() + ": bad byte \"" + w + "\"");
      bytes.append(times, static_cast<char>(byte));
    }
  }
  return bytes;
}

std::vector<std::uint8_t> hex_bytes(const std::filesystem::path& path) {
  const std::string bytes = hex_listing(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace keldy::testing
