#include "columns/in_memory_split.h"

#include <vector>

#include "columns/column_files.h"
#include "columns/word_scan.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {
namespace {

// Appends each buffer to its column file and empties it; creates every file.
void write_columns(std::vector<std::string>& buffers, platform::System& sys) {
  for (std::size_t j = 0; j < buffers.size(); ++j) {
    const auto name = scratch().in_work_directory(column_file_name(static_cast<std::int16_t>(j)));
    auto file = sys.open(name, platform::Mode::Append);
    if (!file) stop(Failure::SplitColumnOpen);
    const std::string& lines = buffers[j];
    if (!sys.write(*file,
                   std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size())) ||
        !sys.close(*file))
      stop(Failure::SplitColumnWrite, {sys.last_error()});
    buffers[j].clear();
  }
}

}  // namespace

void in_memory_split(const std::string& infile, platform::System& sys) {
  auto in = sys.open(infile, platform::Mode::Read);
  if (!in) stop(Failure::SplitOpen, {infile});
  std::vector<std::string> buffers(static_cast<std::size_t>(NUMCOLS) + 1);
  std::size_t held = 0;
  {
    platform::TextReader text(sys, *in);
    scan_words(text, [&](std::int64_t col, std::string_view line) {
      buffers[static_cast<std::size_t>(col)].append(line);
      if ((held += line.size()) > kColumnMemory) {
        write_columns(buffers, sys);
        held = 0;
      }
    });
    if (text.failed()) stop(Failure::SplitRead, {infile, sys.last_error()});
  }
  (void)sys.close(*in);  // read only: nothing to lose
  write_columns(buffers, sys);
}

}  // namespace keldy::columns
