// The exit statuses of keldy and of the tools beside it.
#pragma once

namespace keldy {

inline constexpr int EXIT_DONE = 0;     ///< the worksheet is in place, or the answer given
inline constexpr int EXIT_STOPPED = 1;  ///< a stop: nothing of the run is left
inline constexpr int EXIT_USAGE = 2;    ///< a wrong command line

}  // namespace keldy
