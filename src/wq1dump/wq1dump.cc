// wq1dump: shows what any WQ1 worksheet holds, or checks one strictly as keldy writes it.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/system.h"
#include "run/exit_status.h"
#include "worksheet/decode.h"
#include "wq1dump/codepage.h"
#include "wq1dump/csv.h"
#include "wq1dump/reader.h"
#include "wq1dump/show.h"

namespace {

namespace ws = keldy::worksheet;
namespace platform = keldy::platform;
namespace wd = keldy::wq1dump;
using keldy::EXIT_DONE, keldy::EXIT_STOPPED, keldy::EXIT_USAGE;

constexpr const char* kUsage =
    "usage: wq1dump [--records | --csv [--codepage 437|850|1252] | --check] FILE.wq1\n"
    "       wq1dump --help | --version\n";

enum class Mode { Rows, Records, Csv, Check };

int usage() {
  std::fputs(kUsage, stderr);
  return EXIT_USAGE;
}

// The answer to --help or --version; standard output that cannot take it fails the run.
int answer(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "wq1dump: standard output: %s\n", std::strerror(errno));
    return EXIT_STOPPED;
  }
  return EXIT_DONE;
}

// The whole file, or the reason it cannot be read.
std::optional<std::string> slurp(const std::string& path, std::vector<std::uint8_t>& bytes) {
  platform::System& sys = platform::real();
  auto file = sys.open(path, platform::Mode::Read);
  if (!file) return platform::reason(file.error());
  std::vector<std::uint8_t> block(1 << 16);
  platform::Result<std::size_t> got = std::size_t{0};
  while ((got = sys.read(*file, block)) && *got > 0)
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
  std::optional<std::string> why;
  if (!got) why = platform::reason(got.error());
  (void)sys.close(*file);  // read-only: nothing to lose
  return why;
}

// A file's fault as one line: "wq1dump: FILE: what at byte N".
int damaged(const std::string& path, const std::string& what, std::size_t offset) {
  std::fprintf(stderr, "wq1dump: %s: %s at byte %zu\n", path.c_str(), what.c_str(), offset);
  return EXIT_STOPPED;
}

bool emit(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// The strict check of keldy's own layout: silent when the file is sound.
int check(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  ws::Sheet sheet;
  ws::DecodeError err;
  if (!ws::decode(bytes, sheet, err)) return damaged(path, err.what, err.offset);
  return EXIT_DONE;
}

int show(const std::string& path, const std::vector<std::uint8_t>& bytes, Mode mode,
         const wd::CodePage& page) {
  wd::Book book;
  wd::ReadError err;
  if (!wd::read(bytes, book, err)) return damaged(path, err.what, err.offset);
  if (book.layout == wd::LabelLayout::ZeroEnded)
    std::fprintf(stderr, "wq1dump: %s: labels in the older layout: prefix, text, zero byte\n",
                 path.c_str());
  bool written = false;
  switch (mode) {
    case Mode::Rows:
      written = wd::write_rows(book, emit);
      break;
    case Mode::Records:
      written = wd::write_records(book, emit);
      break;
    case Mode::Csv:
      written = wd::write_csv(book, page, emit);
      break;
    case Mode::Check:  // answered by check(), which reads no further than keldy's layout
      break;
  }
  if (!written || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "wq1dump: standard output: %s\n", std::strerror(errno));
    return EXIT_STOPPED;
  }
  return EXIT_DONE;
}

// The number after --codepage, when it names a known page.
const wd::CodePage* code_page(std::string_view arg) {
  int number = 0;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), number);
  if (ec != std::errc{} || end != arg.data() + arg.size()) return nullptr;
  return wd::find_code_page(number);
}

}  // namespace

int main(int argc, char** argv) {
  bool options_done = false;
  Mode mode = Mode::Rows;
  int modes = 0;
  const wd::CodePage* page = nullptr;
  std::vector<std::string_view> files;
  const std::vector<std::string> utf8 = keldy::platform::command_line(argc, argv);
  const std::vector<std::string_view> args(utf8.begin() + (utf8.empty() ? 0 : 1), utf8.end());
  for (auto arg = args.begin(); arg != args.end(); ++arg) {
    if (!options_done && *arg == "--") {
      options_done = true;
    } else if (!options_done && *arg == "--help") {
      return answer(kUsage);
    } else if (!options_done && *arg == "--version") {
      return answer("wq1dump " KELDY_VERSION "\n");
    } else if (!options_done && *arg == "--records") {
      mode = Mode::Records;
      ++modes;
    } else if (!options_done && *arg == "--csv") {
      mode = Mode::Csv;
      ++modes;
    } else if (!options_done && *arg == "--check") {
      mode = Mode::Check;
      ++modes;
    } else if (!options_done && *arg == "--codepage") {
      if (page != nullptr || ++arg == args.end() || (page = code_page(*arg)) == nullptr)
        return usage();
    } else if (!options_done && arg->size() > 1 && (*arg)[0] == '-') {
      return usage();
    } else {
      files.push_back(*arg);
    }
  }
  if (files.size() != 1 || modes > 1 || (page != nullptr && mode != Mode::Csv)) return usage();
  const std::string path(files[0]);

  std::vector<std::uint8_t> bytes;
  if (const auto why = slurp(path, bytes)) {
    std::fprintf(stderr, "wq1dump: %s: %s\n", path.c_str(), why->c_str());
    return EXIT_STOPPED;
  }
  if (mode == Mode::Check) return check(path, bytes);
  return show(path, bytes, mode, page != nullptr ? *page : *wd::find_code_page(437));
}
