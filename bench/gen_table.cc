// gen_table LINES WORDS SEED [--crlf] [--tsv | --csv | --aligned]: writes to standard
// output a table of LINES lines of WORDS cells: integers (some past 32767, some negative),
// numbers such as 12.345, and labels, a few of which hold a comma or a quote. The cells
// are written as space-separated words, or with --tsv separated by tabs, with --csv by
// commas (a cell holding a comma or a quote quoted, its quotes doubled), with --aligned
// padded with spaces into columns, each as wide as its widest cell and one space apart,
// as commands print their tables. The same LINES, WORDS and SEED give the same cells in
// every form, and the same arguments the same bytes on every machine: the generator is
// spelled out here rather than taken from <random>, whose distributions differ between
// standard libraries.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

enum class Form { Words, Tabs, Csv, Aligned };

void put_digits(std::string& out, Rng& rng, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out += static_cast<char>('0' + rng.below(10));
}

/// Replaces `cell` with the next cell of the table.
void next_cell(std::string& cell, Rng& rng) {
  cell.clear();
  const unsigned kind = rng.below(10);
  if (kind < 4) {  // integer, up to six digits, so many are past 32767 and some past 65535
    if (rng.below(8) == 0) cell += '-';
    put_digits(cell, rng, 1 + rng.below(6));
  } else if (kind < 7) {  // number
    if (rng.below(10) == 0) cell += '-';
    put_digits(cell, rng, 1 + rng.below(4));
    cell += '.';
    put_digits(cell, rng, 1 + rng.below(3));
  } else {  // label; one in eight holds a comma or a quote after its first letter
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const unsigned n = 2 + rng.below(7);
    for (unsigned i = 0; i < n; ++i) cell += kLetters[rng.below(sizeof kLetters - 1)];
    const unsigned mark = rng.below(16);
    if (mark < 2) cell.insert(1 + rng.below(n - 1), 1, mark == 0 ? ',' : '"');
  }
}

void put_csv_field(std::string& out, std::string_view cell) {
  if (cell.find_first_of(",\"") == std::string_view::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

/// The width of each column: its widest cell.
std::vector<std::size_t> column_widths(unsigned long long lines, unsigned long long words,
                                       std::uint64_t seed) {
  Rng rng(seed);
  std::vector<std::size_t> widths(words, 0);
  std::string cell;
  for (unsigned long long i = 0; i < lines; ++i) {
    for (auto& width : widths) {
      next_cell(cell, rng);
      if (cell.size() > width) width = cell.size();
    }
  }
  return widths;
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
  bool crlf = false;
  bool usable =
      argc >= 4 && to_count(argv[1], lines) && to_count(argv[2], words) && to_count(argv[3], seed);
  Form form = Form::Words;
  bool form_given = false;
  for (int i = 4; usable && i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--crlf" && !crlf) {
      crlf = true;
    } else if (!form_given && (arg == "--tsv" || arg == "--csv" || arg == "--aligned")) {
      form = arg == "--tsv" ? Form::Tabs : arg == "--csv" ? Form::Csv : Form::Aligned;
      form_given = true;
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fputs("usage: gen_table LINES WORDS SEED [--crlf] [--tsv | --csv | --aligned]\n", stderr);
    return 2;
  }
  // Aligned columns need every cell's width before the first line: a first pass over the
  // same cells finds them, so the table is never held whole.
  const std::vector<std::size_t> widths =
      form == Form::Aligned ? column_widths(lines, words, seed) : std::vector<std::size_t>{};
  const char separator = form == Form::Tabs ? '\t' : form == Form::Csv ? ',' : ' ';
  Rng rng(seed);
  std::string out;
  std::string cell;
  out.reserve(1u << 20);
  for (unsigned long long i = 0; i < lines; ++i) {
    for (unsigned long long j = 0; j < words; ++j) {
      next_cell(cell, rng);
      if (j != 0) out += separator;
      if (form == Form::Csv) {
        put_csv_field(out, cell);
      } else {
        out += cell;
      }
      // The last column is not padded, as commands leave no spaces at the ends of lines.
      if (form == Form::Aligned && j + 1 != words) out.append(widths[j] - cell.size(), ' ');
    }
    out += crlf ? "\r\n" : "\n";
    if (out.size() >= (1u << 20) - 4096 || i + 1 == lines) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
      out.clear();
    }
  }
  return std::fclose(stdout) == 0 ? 0 : 1;
}
