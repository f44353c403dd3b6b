// Cell typing, the two value readings, and the pass that turns the column files into
// cell records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columns/analysis.h"
#include "numbers/reading.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"
#include "worksheet/code_page.h"
#include "worksheet/typing.h"

namespace keldy::worksheet {

using numbers::CellType;
using numbers::integer_value;
using numbers::number_value;
using numbers::parse;
using numbers::short_classes_match_the_classifier;

/// How the cell pass writes what the split wrote.
struct CellRules {
  LabelCoding coding;   ///< the code page of the labels
  bool tagged = false;  ///< the column files are the field modes', with tagged lines
  Typing typing;        ///< the options that change typing (see type_word)
  /// When given, where each column's widest cell goes; widths up to the reader's default
  /// column width may be left unmeasured (kDefaultWidth).
  ColumnWidths* widths = nullptr;
  /// The threads that make the cells of the kept rows: 0 chooses from the processors
  /// this process may run on and the size of the text.
  std::size_t lanes = 0;
};

/// Prints "Parsing data file...", then appends to the open unfinished worksheet
/// `sheet` one cell record per line of the column files 0 to end_col, column by
/// column, a line's row being its position in its file. Placeholder lines make no
/// cell, lines of rows above 8191 are not read, and a line of 254 or more characters
/// makes one cell of its first 253. With a code page in `rules`, labels are converted to
/// it, and cut to 253 bytes there; the labels of tagged lines always are. Returns what
/// the labels lost. A write that fails names the worksheet's path from `scratch`.
LabelLosses write_cells(const platform::File& sheet, const RunState& run, Scratch& scratch,
                        platform::System& sys, const CellRules& rules = {});

/// As write_cells(), from the rows that the reading kept in `held` rather than from
/// column files: the same cells, in the same order.
LabelLosses write_held_cells(const platform::File& sheet, const RunState& run,
                             const columns::HeldText& held, Scratch& scratch, platform::System& sys,
                             const CellRules& rules = {});

}  // namespace keldy::worksheet
