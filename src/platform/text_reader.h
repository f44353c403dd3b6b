// Reading a text file as DOS text: carriage returns and NUL bytes are dropped, a
// Ctrl-Z byte (26) ends the file, and a byte-order mark at its very start (UTF-8, or
// UTF-16 of either byte order) is skipped. Blocks come from System::read; callers take the
// text a character at a time with next(), or, on the hot paths, a run at a time with
// rest() and skip(): the runs between the dropped bytes, handed out where they lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/system.h"

namespace keldy::platform {

inline constexpr int kEof = -1;  ///< distinct from every byte value

class TextReader {
 public:
  TextReader(System& sys, File& file) : sys_(sys), file_(file) {}

  /// The next character, 0 to 255, or kEof at the end of the text or on a read error.
  int next() {
    if (at_ == stop_ && !advance()) return kEof;
    return buf_[at_++];
  }

  /// The characters not yet handed out that the buffer holds, at least one; empty at
  /// the end of the text or on a read error. They stay until skip() hands them out.
  std::string_view rest() {
    if (at_ == stop_ && !advance()) return {};
    return {reinterpret_cast<const char*>(buf_.data()) + at_, stop_ - at_};
  }

  /// Hands out the first `n` characters of rest(), n at most its size.
  void skip(std::size_t n) { at_ += n; }

  /// True when the text ended because a read failed, not at its end.
  bool failed() const { return failed_; }

 private:
  bool advance();
  bool refill();
  std::size_t find(std::uint8_t byte, std::size_t from) const;

  System& sys_;
  File& file_;
  std::array<std::uint8_t, 1 << 16> buf_;
  // The block holds text up to end_; the next carriage return and NUL byte in it are
  // at next_cr_ and next_nul_ (end_ when there is none), and the run handed out now
  // ends at stop_, the first of the three.
  std::size_t at_ = 0, stop_ = 0, end_ = 0, next_cr_ = 0, next_nul_ = 0;
  bool first_ = true;  // no block read yet: a byte-order mark may begin the text
  bool done_ = false, failed_ = false;
};

}  // namespace keldy::platform
