// wq1dump: shows what any WQ1 worksheet holds, or checks one strictly as keldy writes it.
// Every mode is a pass over the one record stream, read a block at a time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/system.h"
#include "run/exit_status.h"
#include "worksheet/code_page.h"
#include "worksheet/decode.h"
#include "worksheet/stream.h"
#include "wq1dump/csv.h"
#include "wq1dump/reader.h"
#include "wq1dump/show.h"

namespace {

namespace ws = keldy::worksheet;
namespace platform = keldy::platform;
namespace wd = keldy::wq1dump;
using keldy::EXIT_DONE, keldy::EXIT_STOPPED, keldy::EXIT_USAGE;

constexpr const char* kUsage =
    "usage: wq1dump [--records | --csv] [--codepage 437|850|1252|utf-8] FILE.wq1\n"
    "       wq1dump --check FILE.wq1\n"
    "       wq1dump --help | --version\n";

// The answer to --help, in the form of the GNU tools'.
constexpr const char* kHelp =
    "Usage: wq1dump [OPTION]... FILE\n"
    "Show the cells of the WQ1 worksheet FILE, a row a line, tabs between columns.\n"
    "\n"
    "      --records      list the records one by one instead\n"
    "      --csv          write the cells as CSV instead\n"
    "      --check        check strictly that FILE is what keldy writes\n"
    "      --codepage=CP  labels in code page CP: 437, 850, 1252 or utf-8\n"
    "      --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "FILE may be a pipe or a FIFO, such as /dev/stdin.\n"
    "\n"
    "Exit status:\n"
    " 0  if FILE was shown or passed --check, or --help or --version answered;\n"
    " 1  if FILE could not be read, is damaged or fails --check;\n"
    " 2  if the command line was wrong.\n"
    "\n"
    "Full documentation: man wq1dump\n";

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

bool emit(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int output_failed() {
  std::fprintf(stderr, "wq1dump: standard output: %s\n", std::strerror(errno));
  return EXIT_STOPPED;
}

// A file's fault as one line: "wq1dump: FILE: what at byte N", or the system's reason
// when the file could not be read.
int damaged(const std::string& path, const ws::DecodeError& err) {
  if (err.error != 0) {
    std::fprintf(stderr, "wq1dump: %s: %s\n", path.c_str(), err.what.c_str());
  } else {
    std::fprintf(stderr, "wq1dump: %s: %s at byte %llu\n", path.c_str(), err.what.c_str(),
                 static_cast<unsigned long long>(err.offset));
  }
  return EXIT_STOPPED;
}

void note_older_layout(const std::string& path, wd::LabelLayout layout) {
  if (layout == wd::LabelLayout::ZeroEnded)
    std::fprintf(stderr, "wq1dump: %s: labels in the older layout: prefix, text, zero byte\n",
                 path.c_str());
}

// The cells left out of the rows and the CSV: the first few by place, then their count.
void note_outside(const wd::Outside& outside) {
  for (const ws::Cell& cell : outside.first)
    std::fprintf(stderr, "wq1dump: %s\n", ws::outside_the_sheet(cell).c_str());
  if (outside.count > outside.first.size()) {
    std::fprintf(stderr, "wq1dump: %llu more cells outside the sheet\n",
                 static_cast<unsigned long long>(outside.count - outside.first.size()));
  }
}

// The file that was opened, with its size when it is a regular file, which alone can be
// read twice.
struct Opened {
  platform::System& sys;
  platform::File& file;
  std::optional<std::uint64_t> size;
};

// A record stream over the file from where it stands.
class Input {
 public:
  explicit Input(Opened& in) : source_(in.sys, in.file, in.size), stream_(source_) {}
  ws::RecordStream& stream() { return stream_; }

 private:
  ws::FileSource source_;
  ws::RecordStream stream_;
};

// The strict check: silent when the file is sound.
int check(const std::string& path, Opened& opened) {
  Input in(opened);
  ws::Sheet dimensions;
  ws::DecodeError err;
  if (!ws::check_strictly(
          in.stream(), dimensions, [](ws::Cell&&) {}, err))
    return damaged(path, err);
  return EXIT_DONE;
}

// The rows or the CSV, from the cells held once the whole file is read.
int show_cells(const std::string& path, Opened& opened, Mode mode,
               std::optional<ws::LabelCoding> coding) {
  wd::Book book;
  ws::DecodeError err;
  Input in(opened);
  if (!wd::read(in.stream(), book, err)) return damaged(path, err);
  note_older_layout(path, book.layout);
  note_outside(book.outside);
  const ws::LabelCoding labels = wd::coding_of(book, coding);
  const bool written =
      mode == Mode::Rows ? wd::write_rows(book, labels, emit) : wd::write_csv(book, labels, emit);
  if (!written || std::fflush(stdout) != 0) return output_failed();
  return EXIT_DONE;
}

// The records as they are read; a regular file is read through once before, so that a
// damaged one prints nothing.
int list_records(const std::string& path, Opened& opened, std::optional<ws::LabelCoding> coding) {
  ws::DecodeError err;
  const bool twice = opened.size.has_value();
  if (twice) {
    Input in(opened);
    wd::Reader reader(in.stream());
    wd::Reader::Step step = wd::Reader::Step::Record;
    while ((step = reader.next(err)) == wd::Reader::Step::Record) {
    }
    if (step == wd::Reader::Step::Fault) return damaged(path, err);
    note_older_layout(path, reader.layout());
    if (const int e = opened.sys.rewind(opened.file))
      return damaged(path, ws::DecodeError{0, platform::reason(e), e});
  }
  Input in(opened);
  wd::Reader reader(in.stream());
  if (!wd::write_records(reader, coding, emit, err))
    return err.what.empty() ? output_failed() : damaged(path, err);
  if (!twice) note_older_layout(path, reader.layout());
  if (std::fflush(stdout) != 0) return output_failed();
  return EXIT_DONE;
}

int run(const std::string& path, Mode mode, std::optional<ws::LabelCoding> coding) {
  platform::System& sys = platform::real();
  auto file = sys.open(path, platform::Mode::ReadWaiting);  // a pipe is read as it comes
  if (!file) {
    std::fprintf(stderr, "wq1dump: %s: %s\n", path.c_str(), platform::reason(file.error()).c_str());
    return EXIT_STOPPED;
  }
  const platform::Result<platform::FileInfo> info = sys.info(*file);
  Opened opened{sys, *file, std::nullopt};
  if (info && info->regular) opened.size = info->size;
  int status = EXIT_DONE;
  switch (mode) {
    case Mode::Check:
      status = check(path, opened);
      break;
    case Mode::Rows:
    case Mode::Csv:
      status = show_cells(path, opened, mode, coding);
      break;
    case Mode::Records:
      status = list_records(path, opened, coding);
      break;
  }
  (void)sys.close(*file);  // read-only: nothing to lose
  return status;
}

// Memory can run out where not even the exception that says so can be made: the C++
// runtime then ends the program here, with none. Nothing here may allocate.
[[noreturn]] void on_terminate() {
  // Looking at the exception can itself fail for want of memory and end up here again.
  static bool looked = false;
  if (const std::exception_ptr e = looked ? nullptr : std::current_exception()) {
    looked = true;
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {  // out of memory, below
    } catch (...) {
      std::abort();  // any other fault stays a crash
    }
  }
  (void)std::fflush(stdout);
  std::fputs("wq1dump: out of memory\n", stderr);
  std::_Exit(EXIT_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(on_terminate);  // before the first allocation
  // A closed standard descriptor would make the worksheet's own descriptor standard
  // output or error, and the answer would be written where it is read.
  keldy::platform::open_standard_descriptors();
  try {
    bool options_done = false;
    Mode mode = Mode::Rows;
    int modes = 0;
    int pages = 0;
    std::optional<ws::LabelCoding> coding;
    std::vector<std::string_view> files;
    const std::vector<std::string> utf8 = keldy::platform::command_line(argc, argv);
    const std::vector<std::string_view> args(utf8.begin() + (utf8.empty() ? 0 : 1), utf8.end());
    for (auto arg = args.begin(); arg != args.end(); ++arg) {
      if (!options_done && *arg == "--") {
        options_done = true;
      } else if (!options_done && *arg == "--help") {
        return answer(kHelp);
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
      } else if (!options_done && (*arg == "--codepage" || arg->starts_with("--codepage="))) {
        std::string_view name;
        if (arg->starts_with("--codepage=")) {
          name = arg->substr(11);
        } else if (++arg == args.end()) {
          return usage();
        } else {
          name = *arg;
        }
        coding = ws::parse_coding(name);
        ++pages;
        if (!coding) {
          std::fprintf(stderr, "%s\n", ws::unknown_code_page("wq1dump", name).c_str());
          return usage();
        }
      } else if (!options_done && arg->size() > 1 && (*arg)[0] == '-') {
        return usage();
      } else {
        files.push_back(*arg);
      }
    }
    if (files.size() != 1 || modes > 1 || pages > 1 || (pages > 0 && mode == Mode::Check))
      return usage();
    return run(std::string(files[0]), mode, coding);
  } catch (const std::bad_alloc&) {
    std::fputs("wq1dump: out of memory\n", stderr);
    return EXIT_STOPPED;
  }
}
