#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace keldy::driver {

/// True when the space available is short of what a text of `filesize` bytes needs:
/// five times its size.
constexpr bool short_of_space(std::uint64_t filesize, std::uint64_t availspace) {
  return filesize > availspace / 5;  // 5 x filesize > availspace, without overflow
}

/// Returns only when the run may go on: the current directory's file system has room
/// for five times the text, the text opens and is a regular file, and the worksheet
/// path can be examined, does not name the text itself, and names nothing or a
/// regular file this user may write and replace, in a directory where the unfinished
/// worksheet beside it can be made. Otherwise stops the run.
void pre_flight(const std::string& infile, const std::string& outfile, platform::System& sys);

}  // namespace keldy::driver
