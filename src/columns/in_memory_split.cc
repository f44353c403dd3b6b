/*
 * Gathers column lines in one string per column during the second reading, and writes all the
 * strings out together when their combined size passes a limit, then once more at the end.
 * Whichever write comes first creates the files; later ones append.
 */
#include "columns/in_memory_split.h"

#include <vector>

#include "columns/column_files.h"
#include "columns/layout_scan.h"
#include "columns/second_reading.h"
#include "run/failures.h"
#include "run/writer.h"

namespace keldy::columns {
namespace {

// Appends each buffer to its column file and empties it; the first call creates
// every file.
void write_columns(std::vector<std::string>& buffers, bool create, Scratch& scratch,
                   platform::System& sys) {
  for (std::size_t j = 0; j < buffers.size(); ++j) {
    const std::string name = column_file_name(static_cast<std::int16_t>(j));
    const std::string& lines = buffers[j];
    write_through(sys, scratch.work_directory(), name,
                  create ? platform::Mode::Create : platform::Mode::Append,
                  std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()),
                  Failure::SplitColumnOpen, Failure::SplitColumnWrite);
    buffers[j].clear();
  }
}

}  // namespace

void in_memory_split(const std::string& infile, platform::File& in, const Reading& first,
                     const RunState& run, Scratch& scratch, platform::System& sys,
                     const Layout& layout) {
  // `end_col` is inclusive: 4 gives five buffers, 0 to 4.
  std::vector<std::string> buffers(static_cast<std::size_t>(run.end_col) + 1);
  std::size_t held = 0;
  bool created = false;
  read_again(
      infile, in, first, sys,
      [&](TextReader& text) {
        scan_layout(text, layout, run.end_col, [&](std::int64_t col, std::string_view line) {
          buffers[static_cast<std::size_t>(col)].append(line);
          // Tested after the append, over all columns together: 4,194,300 bytes held plus a line
          // of 10 make 4,194,310, above 4,194,304, so everything is written.
          if ((held += line.size()) > kColumnMemory) {
            write_columns(buffers, !created, scratch, sys);
            created = true;
            held = 0;
          }
        });
      },
      [&](int e) {
        stop(Failure::SplitRead, {infile, platform::reason(e)});
      });
  // Needed even with empty buffers: if nothing was written earlier, this call creates the files.
  write_columns(buffers, !created, scratch, sys);
}

}  // namespace keldy::columns
