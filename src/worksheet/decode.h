// keldy's strict check: the rules a worksheet keeps when keldy wrote it, over the records
// of the one stream that every reader of WQ1 files takes them from.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "worksheet/format.h"
#include "worksheet/stream.h"

namespace keldy::worksheet {

/// A worksheet as keldy writes it: its active range and its cells in file order.
struct Sheet {
  std::int16_t beg_col = 0, beg_row = 0, end_col = 0, end_row = 0;
  std::vector<Cell> cells;
};

/// Checks the records of `stream` strictly: `BOF` first (version 0x5120), `DIMENSIONS`
/// second, then cell records of their exact lengths, then `END` with nothing after it
/// but its four zero bytes; after fewer than two cells, `CALCMODE` (255) and `CALCORDER`
/// (0) before `END`, as keldy writes them there, or neither, as earlier versions did;
/// after those, `COLW1` records of columns within the dimensions in rising order, each
/// wider than kDefaultWidth and at most kMaxWidth, as `--widths` writes them. Any
/// other record, a wrong length, a label whose prefix is no alignment character, whose
/// length byte is not the length of its text or whose text holds a zero byte, an inverted
/// or negative range, a cell outside the dimensions or outside the sheet WQ1 holds, two
/// cells at one place, or a missing end is an error; the first one in the file is
/// reported. `range` gets the dimensions and `on_cell` each cell as it is read, in file
/// order. Memory stays the same whatever the length of the file.
bool check_strictly(RecordStream& stream, Sheet& range, const std::function<void(Cell&&)>& on_cell,
                    DecodeError& err);

/// The same check of bytes in memory, the cells collected in `out`.
bool decode(std::span<const std::uint8_t> bytes, Sheet& out, DecodeError& err);

}  // namespace keldy::worksheet
