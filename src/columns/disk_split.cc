#include "columns/disk_split.h"

#include <algorithm>
#include <vector>

#include "columns/column_files.h"
#include "columns/layout_scan.h"
#include "columns/second_reading.h"
#include "run/failures.h"
#include "run/writer.h"

namespace keldy::columns {
namespace {

// Buffers of all column files together stay within this, each between the bounds.
constexpr std::size_t kAllBuffers = 4u << 20;
constexpr std::size_t kMinBuffer = 4u << 10, kMaxBuffer = 64u << 10;
// Descriptors kept for what the run opens besides the column files: the worksheet, a
// column file read back, a directory synced, and room to spare.
constexpr std::size_t kOtherFiles = 16;

}  // namespace

void disk_split(const std::string& infile, platform::File& in, const Reading& first,
                const RunState& run, Scratch& scratch, platform::System& sys,
                const Layout& layout) {
  const std::size_t count = static_cast<std::size_t>(run.end_col) + 1;
  const std::size_t each = std::clamp(kAllBuffers / count, kMinBuffer, kMaxBuffer);
  // Every column file is created first; they stay open unless the process may not
  // hold that many more, and then each is opened once a buffer of it is full.
  const bool keep_open = count + kOtherFiles <= sys.open_files_left();
  std::vector<Writer> columns;
  columns.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    std::string name = column_file_name(static_cast<std::int16_t>(j));
    auto file = scratch.open_in_work_directory(name, platform::Mode::Create);
    if (!file) stop(Failure::DiskSplitColumnOpen, {platform::reason(file.error())});
    if (keep_open) {
      columns.emplace_back(sys, std::move(*file), Failure::DiskSplitColumnWrite, each);
      continue;
    }
    if (const int e = sys.close(*file)) stop(Failure::DiskSplitColumnWrite, {platform::reason(e)});
    columns.push_back(Writer::reopening(sys, scratch.work_directory(), std::move(name),
                                        Failure::DiskSplitColumnWrite, each));
  }
  read_again(
      infile, in, first, sys,
      [&](TextReader& text) {
        // break_up: the word and its line feed go to the end of the column's file.
        scan_layout(text, layout, run.end_col, [&](std::int64_t col, std::string_view line) {
          Writer& column = columns[static_cast<std::size_t>(col)];
          if (line.size() <= 16) {
            column.put_short(line);
          } else {
            column.put(line);
          }
        });
      },
      [&](int e) {
        stop(Failure::DiskSplitRead, {infile, platform::reason(e)});
      });
  for (Writer& w : columns) w.finish();
}

}  // namespace keldy::columns
