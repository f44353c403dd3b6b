#include "platform/text_reader.h"

#include <algorithm>
#include <cstring>

namespace keldy::platform {

// memchr passes over the bytes that stay many at a time, and texts hold few bytes to
// drop: none, or one carriage return a line.
std::size_t TextReader::find(std::uint8_t byte, std::size_t from) const {
  const void* at = std::memchr(buf_.data() + from, byte, end_ - from);
  return at == nullptr
             ? end_
             : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - buf_.data());
}

bool TextReader::advance() {
  for (;;) {
    if (at_ == end_) {
      if (!refill()) return false;
    } else if (at_ == next_cr_) {
      next_cr_ = find('\r', ++at_);
    } else if (at_ == next_nul_) {
      next_nul_ = find('\0', ++at_);
    } else {
      stop_ = std::min(next_cr_, next_nul_);
      return true;
    }
  }
}

bool TextReader::refill() {
  if (!done_) {
    const auto got = sys_.read(file_, buf_);
    if (got && *got > 0) {
      at_ = 0;
      end_ = *got;
      if (const std::size_t ctrl_z = find(26, 0); ctrl_z < end_) {
        end_ = ctrl_z;
        done_ = true;  // the text ends here: nothing after it is read
      }
      next_cr_ = find('\r', 0);
      next_nul_ = find('\0', 0);
      if (end_ > 0) return true;  // else a Ctrl-Z came first
    } else {
      failed_ = !got;
      done_ = true;
    }
  }
  at_ = stop_ = end_ = 0;
  return false;
}

}  // namespace keldy::platform
