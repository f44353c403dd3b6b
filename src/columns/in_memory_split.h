#pragma once

#include <string>

#include "platform/system.h"

namespace keldy::columns {

/// The fast split: reads the text again, gathers each column's lines in memory and
/// writes every column file 0 to NUMCOLS, an empty one included, in one piece, in
/// order of index. A text whose columns outgrow the memory allowed is written through
/// to the files as it goes; the files come out the same.
void in_memory_split(const std::string& infile, platform::System& sys);

/// Bytes the gathered columns may hold before they are written through.
inline constexpr std::size_t kColumnMemory = 4u << 20;

}  // namespace keldy::columns
