#pragma once

#include <string>

#include "columns/layout.h"
#include "columns/text_reader.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

/// The disk-access split: reads the text open as `in` again, the bytes of the `first`
/// reading, and appends every word to its column file as soon as it is read. The
/// files 0 to end_col are all created first and kept open with buffered appends, so no
/// file is opened per word, unless the descriptors left are too few for them.
void disk_split(const std::string& infile, platform::File& in, const Reading& first,
                const RunState& run, Scratch& scratch, platform::System& sys, const Layout& layout);

}  // namespace keldy::columns
