// The process-wide run state: zero when the process starts, never reset between
// stages, one definition each.
#pragma once

#include <array>
#include <cstdint>

namespace keldy {

inline std::int16_t NUMROWS = 0;          ///< line feeds in the text, at most 8191
inline std::int16_t NUMCOLS = 0;          ///< highest column index, not a count; at most 255
inline std::int64_t S_TIME = 0;           ///< calendar seconds at the start of the run
inline std::int64_t E_TIME = 0;           ///< calendar seconds at the report
inline double S_PRECISE = 0;              ///< the start again, to the machine's precision
inline std::array<char, 257> STR_BUFF{};  ///< a word, its line feed, a zero
inline std::array<char, 255> l_data{};    ///< the text of the label being written

/// Rows and columns a worksheet holds: rows 0 to kMaxRow, columns 0 to kMaxCol.
inline constexpr std::int16_t kMaxRow = 8191;
inline constexpr std::int16_t kMaxCol = 255;

/// Exit statuses.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_STOPPED = 1;
inline constexpr int EXIT_USAGE = 2;

}  // namespace keldy
