// What one run knows: created by driver::run, handed to each stage that reads or sets
// it, and gone with the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldy {

struct RunState {
  std::int16_t end_row = 0;        ///< line feeds in the text, at most kMaxRow
  std::int16_t end_col = 0;        ///< the last column index, at most kMaxCol
  std::int64_t start_seconds = 0;  ///< calendar seconds at the start of the run
  std::int64_t end_seconds = 0;    ///< calendar seconds at the report
  double start_precise = 0;        ///< the start again, to the machine's precision
  /// The field modes: the line, from 1, of a quote that the text ended in; 0 when none.
  std::int64_t open_quote_line = 0;
  /// The aligned mode found no column edge that most lines share: words split at spaces.
  bool split_at_spaces = false;
  bool quiet = false;  ///< no progress lines and no report on standard output
};

/// Rows and columns a worksheet holds: rows 0 to kMaxRow, columns 0 to kMaxCol.
inline constexpr std::int16_t kMaxRow = 8191;
inline constexpr std::int16_t kMaxCol = 255;

/// The most characters a word of the default mode holds: a longer run is cut, unless it
/// is a number.
inline constexpr std::size_t kLongestWord = 255;

/// The most bytes a label holds: a longer cell is a label cut to these, unless it reads
/// whole as a number.
inline constexpr std::size_t kMaxLabel = 253;

}  // namespace keldy
