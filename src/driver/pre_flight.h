#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"
#include "run/scratch.h"

namespace keldy::driver {

/// True when the space available is short of what a text of `filesize` bytes needs:
/// five times its size.
constexpr bool short_of_space(std::uint64_t filesize, std::uint64_t availspace) {
  return filesize > availspace / 5;  // 5 x filesize > availspace, without overflow
}

/// 6 x `n` in decimal, exact for any size of text: it may exceed 64 bits.
std::string six_times(std::uint64_t n);

/// The text as the pre-flight opened it: the one descriptor every reading uses.
struct Text {
  platform::File file;          ///< open for reading; closed by its owner
  bool stream = false;          ///< read once as it comes: to be copied before the analysis
  std::uint64_t available = 0;  ///< the free space measured before any work
  std::uint64_t size = 0;       ///< a file's size at its opening, a stream's once copied
};

/// Returns only when the run may go on, with the text open: the text opens (`-` is
/// standard input; a path that leads to a descriptor 0 closed as keldy started does
/// not) and is a regular file or a stream (a pipe, a FIFO, a character device, a
/// socket on standard input, or a regular file whose size is not what it holds: 0, or
/// any size on /proc, /sys and their kin; on Windows only standard input), never a
/// block device; the worksheet path can be examined, does not name the
/// text itself, and names nothing or a regular file this user may write and replace,
/// in a directory where the unfinished worksheet beside it can be made (it is made
/// there and removed again); that directory opens and is held by `scratch`; and, for
/// a text that is no stream, its file system has room for five times the text.
/// Otherwise stops the run.
Text pre_flight(const std::string& infile, const std::string& outfile, Scratch& scratch,
                platform::System& sys);

}  // namespace keldy::driver
