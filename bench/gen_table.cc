// gen_table LINES WORDS SEED [--crlf]: writes to standard output a text table of
// LINES lines of WORDS space-separated words: integers (some past 32767, some
// negative), numbers such as 12.345, and labels. The same arguments give the same
// bytes on every machine: the generator is spelled out here rather than taken from
// <random>, whose distributions differ between standard libraries.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// splitmix64: small, fast, and fully defined by its few lines.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// 0 to n - 1; the slight bias of the modulo does not matter for test tables.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t s_;
};

void put_digits(std::string& out, Rng& rng, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out += static_cast<char>('0' + rng.below(10));
}

void put_word(std::string& out, Rng& rng) {
  const unsigned kind = rng.below(10);
  if (kind < 4) {  // integer, up to six digits, so many are past 32767 and some past 65535
    if (rng.below(8) == 0) out += '-';
    put_digits(out, rng, 1 + rng.below(6));
  } else if (kind < 7) {  // number
    if (rng.below(10) == 0) out += '-';
    put_digits(out, rng, 1 + rng.below(4));
    out += '.';
    put_digits(out, rng, 1 + rng.below(3));
  } else {  // label
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const unsigned n = 2 + rng.below(7);
    for (unsigned i = 0; i < n; ++i) out += kLetters[rng.below(sizeof kLetters - 1)];
  }
}

bool to_count(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return *text != '\0' && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long lines = 0, words = 0, seed = 0;
  const bool crlf = argc == 5 && std::string_view(argv[4]) == "--crlf";
  if ((argc != 4 && !crlf) || !to_count(argv[1], lines) || !to_count(argv[2], words) ||
      !to_count(argv[3], seed)) {
    std::fputs("usage: gen_table LINES WORDS SEED [--crlf]\n", stderr);
    return 2;
  }
  Rng rng(seed);
  std::string out;
  out.reserve(1u << 20);
  for (unsigned long long i = 0; i < lines; ++i) {
    for (unsigned long long j = 0; j < words; ++j) {
      if (j != 0) out += ' ';
      put_word(out, rng);
    }
    out += crlf ? "\r\n" : "\n";
    if (out.size() >= (1u << 20) - 4096 || i + 1 == lines) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
      out.clear();
    }
  }
  return std::fclose(stdout) == 0 ? 0 : 1;
}
