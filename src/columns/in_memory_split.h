#pragma once

#include <string>

#include "columns/layout.h"
#include "columns/text_reader.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

/// The fast split: reads the text open as `in` again, the bytes of the `first`
/// reading, gathers each column's lines in memory and writes every column file 0 to
/// end_col, an empty one included, in one piece, in order of index. A text whose
/// columns outgrow the memory allowed is written through to the files as it goes; the
/// files come out the same. A memory request that cannot be had throws std::bad_alloc
/// out of it, for the caller to take the disk-access split instead.
void in_memory_split(const std::string& infile, platform::File& in, const Reading& first,
                     const RunState& run, Scratch& scratch, platform::System& sys,
                     const Layout& layout);

/// Bytes the gathered columns may hold before they are written through.
inline constexpr std::size_t kColumnMemory = 4u << 20;

}  // namespace keldy::columns
