// The column files: one per column index, one word per line, in the run's work
// directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"
#include "run/scratch.h"

namespace keldy::columns {

/// A column file's line for a row whose text line had no word in that column. No word
/// holds a space, so it can never be taken for one.
inline constexpr char kPlaceholder[] = " \n";

/// Prints "Cleaning up .tmp files...", removes the column files 0 to end_col and then
/// the work directory itself, with a warning for each that cannot be removed.
void clean_up(Scratch& scratch, platform::System& sys);

}  // namespace keldy::columns
