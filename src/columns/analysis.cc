#include "columns/analysis.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string_view>

#include "columns/byte_scan.h"
#include "columns/disk_split.h"
#include "columns/in_memory_split.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

Counts analyse(platform::TextReader& in) {
  Counts c;
  std::int64_t col_cnt = 0;
  // ch_cnt is kept as the characters read (`read`) less those read up to the last
  // boundary (`mark`), so that eight characters can be counted at once.
  std::int64_t read = 0, mark = 0;
  bool space_before = false;  // o_ch starts as the letter Z
  for (std::string_view text; !(text = in.rest()).empty(); in.skip(text.size())) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (i + 8 <= text.size()) {
        const std::uint64_t v = load8(text.data() + i);
        if (bytes_equal(v, '\n') == 0) {
          // Eight characters without a line feed: their boundaries are the spaces not
          // preceded by a space, and only the stretches that end at them can count.
          const std::uint64_t spaces = bytes_equal(v, ' ');
          std::uint64_t boundaries = spaces & ~((spaces << 8) | (space_before ? 0x80u : 0u));
          if (boundaries != 0) {
            col_cnt += count_high_bits(boundaries);
            if (c.cell >= 8) {
              // A stretch that starts among these eight is shorter than eight: only
              // the first boundary can end a longer stretch, and the last sets mark.
              c.cell = std::max(c.cell, read + std::countr_zero(boundaries) / 8 + 1 - mark);
              mark = read + (63 - std::countl_zero(boundaries)) / 8 + 1;
            } else {
              for (; boundaries != 0; boundaries &= boundaries - 1) {
                const std::int64_t at = read + std::countr_zero(boundaries) / 8 + 1;
                c.cell = std::max(c.cell, at - mark);
                mark = at;
              }
            }
          }
          space_before = (spaces >> 63) != 0;
          read += 8;
          i += 8;
          continue;
        }
      }
      // One character, as the analysis is specified; line feeds come this way.
      const char ch = text[i++];
      ++read;
      if (ch == ' ') {
        if (!space_before) {
          ++col_cnt;
          c.cell = std::max(c.cell, read - mark);
          mark = read;
        }
        space_before = true;
        continue;
      }
      space_before = false;
      if (ch == '\n') {
        ++c.row_cnt;
        c.mcol_cnt = std::max(c.mcol_cnt, col_cnt);
        col_cnt = 0;
      }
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
  // One reading of the text: the split reads the same descriptor again, the bytes
  // that the analysis counted and no more, and stops if they are not the same bytes.
  Counts counts;
  platform::Reading first;
  {
    platform::TextReader text(sys, *in);
    counts = analyse(text);
    if (text.failed()) stop(Failure::SplitRead, {infile, platform::reason(text.error())});
    first = text.reading();
  }
  set_dimensions(counts);
  scratch().make_work_directory(NUMCOLS);

  const std::int64_t size = buff_needed(counts);
  if (mode == SplitMode::Choose)
    mode = size >= 1 && size <= 65535 ? SplitMode::InMemory : SplitMode::DiskAccess;
  if (mode == SplitMode::InMemory) {
    try {
      in_memory_split(infile, *in, first, sys);
      (void)sys.close(*in);  // read only: nothing to lose
      return;
    } catch (const std::bad_alloc&) {
      // Memory ran short: the disk-access split starts over, in a fresh work
      // directory, since the column files may hold part of the columns by now.
      scratch().remove_work_directory();
      scratch().make_work_directory(NUMCOLS);
    }
  }
  to_stderr(
      "Insufficient memory to process file.\nSwitching to disk-access mode.\nThis could take "
      "some time.\n");
  guard_memory("o_split", [&] { o_split(infile, *in, first, sys); });
  (void)sys.close(*in);  // read only: nothing to lose
}

}  // namespace keldy::columns
