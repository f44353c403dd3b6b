// Reading a text file as DOS text: carriage returns and NUL bytes are dropped, a
// Ctrl-Z byte (26) ends the file. Blocks come from System::read; characters are
// handed out one at a time from the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/system.h"

namespace keldy::platform {

inline constexpr int kEof = -1;  ///< distinct from every byte value

class TextReader {
 public:
  TextReader(System& sys, File& file) : sys_(sys), file_(file) {}

  /// The next character, 0 to 255, or kEof at the end of the text or on a read error.
  int next() {
    for (;;) {
      if (at_ == end_ && !refill()) return kEof;
      const std::uint8_t ch = buf_[at_++];
      if (ch == '\r' || ch == '\0') continue;
      if (ch == 26) {
        at_ = end_ = 0;
        done_ = true;
        return kEof;
      }
      return ch;
    }
  }

  /// True when the text ended because a read failed, not at its end.
  bool failed() const { return failed_; }

 private:
  bool refill();

  System& sys_;
  File& file_;
  std::array<std::uint8_t, 1 << 16> buf_;
  std::size_t at_ = 0, end_ = 0;
  bool done_ = false, failed_ = false;
};

}  // namespace keldy::platform
