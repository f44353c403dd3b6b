// wq1dump: shows what a worksheet written by keldy holds, after checking it strictly.
#include <algorithm>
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
#include "run/state.h"
#include "worksheet/decode.h"

namespace {

namespace ws = keldy::worksheet;
namespace platform = keldy::platform;
using keldy::EXIT_DONE, keldy::EXIT_STOPPED, keldy::EXIT_USAGE;

constexpr const char* kUsage =
    "usage: wq1dump [--records] FILE.wq1\n"
    "       wq1dump --help | --version\n";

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
  if (!file) return sys.last_error();
  std::vector<std::uint8_t> block(1 << 16);
  std::optional<std::size_t> got;
  while ((got = sys.read(*file, block)) && *got > 0)
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
  std::optional<std::string> why;
  if (!got) why = sys.last_error();
  (void)sys.close(*file);  // read-only: nothing to lose
  return why;
}

// A label as one field: tab, line ends, other control bytes and the backslash escaped, so
// that a field never holds the tab that separates fields.
void put_text(std::string& line, std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      line += "\\\\";
    } else if (ch == '\t') {
      line += "\\t";
    } else if (ch == '\r') {
      line += "\\r";
    } else if (ch == '\n') {
      line += "\\n";
    } else if (b < 0x20 || b == 0x7F) {
      static constexpr std::string_view kHex = "0123456789abcdef";
      line += "\\x";
      line += kHex[b >> 4u];
      line += kHex[b & 0xFu];
    } else {
      line += ch;
    }
  }
}

void put_value(std::string& line, const ws::Cell& cell) {
  switch (cell.kind) {
    case ws::CellKind::Integer:
      line += std::to_string(cell.integer);
      break;
    case ws::CellKind::Number: {
      char buf[32];
      const auto res = std::to_chars(buf, buf + sizeof buf, cell.number);  // shortest exact form
      line.append(buf, res.ptr);
      break;
    }
    case ws::CellKind::Label:
      put_text(line, cell.text);
      break;
  }
}

std::string range(const ws::Sheet& s) {
  return "columns " + std::to_string(s.beg_col) + "-" + std::to_string(s.end_col) + ", rows " +
         std::to_string(s.beg_row) + "-" + std::to_string(s.end_row);
}

bool emit(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
}

// One line per row of the active range, one tab-separated field per column.
bool dump_rows(const ws::Sheet& sheet) {
  std::vector<const ws::Cell*> order;
  order.reserve(sheet.cells.size());
  for (const ws::Cell& c : sheet.cells) order.push_back(&c);
  std::sort(order.begin(), order.end(), [](const ws::Cell* a, const ws::Cell* b) {
    return a->row != b->row ? a->row < b->row : a->column < b->column;
  });
  if (!emit("dimensions: " + range(sheet) + "\n")) return false;
  auto next = order.begin();  // decode keeps every cell inside the range, one per place
  std::string line;
  for (int row = sheet.beg_row; row <= sheet.end_row; ++row) {
    line.clear();
    for (int col = sheet.beg_col; col <= sheet.end_col; ++col) {
      if (col > sheet.beg_col) line += '\t';
      if (next != order.end() && (*next)->row == row && (*next)->column == col)
        put_value(line, **next++);
    }
    line += '\n';
    if (!emit(line)) return false;
  }
  return true;
}

// One line per record: offset, name, then column, row, type and value for a cell.
bool dump_records(const std::vector<ws::Record>& records, const ws::Sheet& sheet) {
  static constexpr std::string_view kType[] = {"integer", "number", "label"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ws::Record& r = records[i];
    std::string line = std::to_string(r.offset) + '\t' + std::string(ws::record_name(r.opcode));
    if (i == 0) {
      line += "\tversion 0x5120";
    } else if (i == 1) {
      line += '\t' + range(sheet);
    } else if (i + 1 < records.size()) {  // the cells lie between DIMENSIONS and END, in order
      const ws::Cell& c = sheet.cells[i - 2];
      line += '\t' + std::to_string(c.column) + '\t' + std::to_string(c.row) + '\t';
      line += kType[static_cast<int>(c.kind)];
      line += '\t';
      if (c.kind == ws::CellKind::Label) put_text(line, std::string_view(&c.prefix, 1));
      put_value(line, c);
    }
    line += '\n';
    if (!emit(line)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool records_mode = false, options_done = false;
  const std::vector<std::string> args = keldy::platform::command_line(argc, argv);
  std::vector<std::string_view> files;
  for (const std::string_view arg : std::span(args).subspan(args.empty() ? 0 : 1)) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--help") {
      return answer(kUsage);
    } else if (!options_done && arg == "--version") {
      return answer("wq1dump " KELDY_VERSION "\n");
    } else if (!options_done && arg == "--records") {
      records_mode = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 1) return usage();
  const std::string path(files[0]);

  std::vector<std::uint8_t> bytes;
  if (const auto why = slurp(path, bytes)) {
    std::fprintf(stderr, "wq1dump: %s: %s\n", path.c_str(), why->c_str());
    return EXIT_STOPPED;
  }
  ws::Sheet sheet;
  ws::DecodeError err;
  std::vector<ws::Record> records;
  if (!ws::decode(bytes, sheet, err) || !ws::split_records(bytes, records, err)) {
    std::fprintf(stderr, "wq1dump: %s: %s at byte %zu\n", path.c_str(), err.what.c_str(),
                 err.offset);
    return EXIT_STOPPED;
  }
  const bool written = records_mode ? dump_records(records, sheet) : dump_rows(sheet);
  if (!written || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "wq1dump: standard output: %s\n", std::strerror(errno));
    return EXIT_STOPPED;
  }
  return EXIT_DONE;
}
