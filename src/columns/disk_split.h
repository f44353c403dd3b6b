#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace keldy::columns {

/// The disk-access split: reads the text again and appends every word to its column
/// file as soon as it is read. The files 0 to NUMCOLS are all created first and kept
/// open with buffered appends, so no file is opened per word.
void o_split(const std::string& infile, platform::System& sys);

}  // namespace keldy::columns
