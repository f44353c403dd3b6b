#include "columns/analysis.h"

#include <algorithm>

#include "columns/disk_split.h"
#include "columns/in_memory_split.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

Counts analyse(platform::TextReader& in) {
  Counts c;
  std::int64_t col_cnt = 0, ch_cnt = 0;
  int o_ch = 'Z';
  for (int ch; (ch = in.next()) != platform::kEof; o_ch = ch) {
    ++ch_cnt;
    if (ch == ' ' && o_ch != ' ') {
      ++col_cnt;
      c.cell = std::max(c.cell, ch_cnt);
      ch_cnt = 0;
    }
    if (ch == '\n') {
      ++c.row_cnt;
      c.mcol_cnt = std::max(c.mcol_cnt, col_cnt);
      col_cnt = 0;
    }
  }
  // A last line without a line feed is as wide as its boundaries make it.
  c.mcol_cnt = std::max(c.mcol_cnt, col_cnt);
  return c;
}

void set_dimensions(const Counts& counts) {
  NUMROWS = static_cast<std::int16_t>(std::min<std::int64_t>(counts.row_cnt, 32767));
  NUMCOLS = static_cast<std::int16_t>(std::min<std::int64_t>(counts.mcol_cnt, 32767));
  if (counts.row_cnt > kMaxRow) {
    to_stderr(
        "*** WARNING ***\nYou have more rows than will fit in a spreadsheet\nData will be lost\n");
    NUMROWS = kMaxRow;
  }
  if (counts.mcol_cnt > kMaxCol) {
    to_stderr(
        "*** WARNING ***\nYou have more columns than will fit in a spreadsheet\nData will be "
        "lost\n");
    NUMCOLS = kMaxCol;
  }
}

std::int64_t buff_needed(const Counts& c) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;
  const std::int64_t f[] = {c.cell + 1, c.row_cnt, c.mcol_cnt};
  std::int64_t product = 1;
  for (std::int64_t x : f) {
    if (x == 0) return 0;
    product = x > kHuge / product ? kHuge : product * x;
  }
  return product;
}

void split(const std::string& infile, platform::System& sys, SplitMode mode) {
  to_stdout("Analyzing the input file...\n");
  auto in = sys.open(infile, platform::Mode::Read);
  if (!in) stop(Failure::SplitOpen, {infile});
  Counts counts;
  {
    platform::TextReader text(sys, *in);
    counts = analyse(text);
    if (text.failed()) stop(Failure::SplitRead, {infile, sys.last_error()});
  }
  (void)sys.close(*in);  // read only: nothing to lose
  set_dimensions(counts);
  scratch().make_work_directory(NUMCOLS);

  const std::int64_t size = buff_needed(counts);
  if (mode == SplitMode::Choose) mode = size >= 1 && size <= 65535 ? SplitMode::InMemory
                                                                   : SplitMode::DiskAccess;
  if (mode == SplitMode::InMemory) return in_memory_split(infile, sys);
  to_stderr(
      "Insufficient memory to process file.\nSwitching to disk-access mode.\nThis could take "
      "some time.\n");
  o_split(infile, sys);
}

}  // namespace keldy::columns
