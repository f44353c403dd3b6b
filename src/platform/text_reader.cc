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

namespace {

// The length of the byte-order mark that `text` begins with: UTF-8, or UTF-16 of either
// byte order; 0 when it begins with none.
std::size_t byte_order_mark(const std::uint8_t* text, std::size_t size) {
  if (size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) return 3;
  if (size >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF)))
    return 2;
  return 0;
}

}  // namespace

bool TextReader::refill() {
  while (!done_) {
    const auto got = sys_.read(file_, buf_);
    if (!got || *got == 0) {
      failed_ = !got;
      done_ = true;
      break;
    }
    std::size_t size = *got, from = 0;
    if (first_) {
      // A byte-order mark is not text. A first read too short to hold one is topped
      // up, so that a mark split across reads is seen too.
      first_ = false;
      while (size < 3 && !done_) {
        const auto more = sys_.read(file_, std::span(buf_).subspan(size));
        if (!more || *more == 0) {
          failed_ = !more;
          done_ = true;
        } else {
          size += *more;
        }
      }
      from = byte_order_mark(buf_.data(), size);
    }
    at_ = from;
    end_ = size;
    if (const std::size_t ctrl_z = find(26, 0); ctrl_z < end_) {
      end_ = ctrl_z;
      done_ = true;  // the text ends here: nothing after it is read
    }
    // No mark holds a carriage return or a NUL byte: both are found at or after `from`.
    next_cr_ = find('\r', 0);
    next_nul_ = find('\0', 0);
    if (end_ > at_) return true;  // else a Ctrl-Z or the mark alone filled the block
  }
  first_ = false;
  at_ = stop_ = end_ = 0;
  return false;
}

}  // namespace keldy::platform
