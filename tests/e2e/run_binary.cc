// What the runners of both systems share: files read and written whole.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "e2e/run_binary.h"

namespace keldy::testing {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  // An empty file gives an empty string, not an error.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("error reading " + p.string());
  return bytes;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered, so a disk that fills up only then fails the stream
  // before the check. The one check also covers a failed open or write, since the stream stays
  // failed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order, and the tests compare this list with an expected one.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace keldy::testing
