// Reading a text file as DOS text: carriage returns and NUL bytes are dropped, a
// Ctrl-Z byte (26) ends the file, and a byte-order mark at its very start (UTF-8, or
// UTF-16 of either byte order) is skipped. A reader may also take a text whose line
// ends are carriage returns alone (old Mac text) and hand those out as line feeds.
// Blocks come from System::read; callers take the text a run at a time with rest() and
// skip(): the runs between the dropped bytes, handed out where they lie.
// The reader also sums up what it read, so that two readings of one file can be
// compared, and can be held to the bytes an earlier reading took.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace keldy::columns {

inline constexpr int kEof = -1;  ///< distinct from every byte value

/// A checksum of a stream of bytes, the same however the stream is cut into pieces.
/// Fast rather than strong: it tells a changed file from the same one, not an
/// adversary's choice of bytes.
class ByteSum {
 public:
  void add(const std::uint8_t* bytes, std::size_t n);
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kLanes = 4;
  void mix(const std::uint8_t* block);  // kLanes x 8 bytes

  std::array<std::uint64_t, kLanes> lanes_{0x243F6A8885A308D3ull, 0x13198A2E03707344ull,
                                           0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  std::array<std::uint8_t, kLanes * 8> carry_{};
  std::size_t carried_ = 0;
  std::uint64_t length_ = 0;
};

/// What a carriage return is to a reading.
enum class CarriageReturns {
  Dropped,   ///< every one is dropped: DOS and Unix line ends read alike
  AsFound,   ///< as the text's first CR or LF says: a CR not followed by a LF makes
             ///< the text's line ends old Mac ones (below); otherwise Dropped
  LineEnds,  ///< old Mac line ends: a CR not followed by a LF (NULs between them
             ///< aside), also the one that ends the text, is a line feed; one followed
             ///< by a LF is dropped
};

/// What one reading of a text took: its bytes up to the end or a Ctrl-Z, their sum,
/// the sum of the first k x kMark bytes for every k the reading got to, and whether it
/// read carriage returns as line ends.
struct Reading {
  static constexpr std::uint64_t kMark = 1u << 20;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
  std::vector<std::uint64_t> marks;
  bool old_mac_line_ends = false;
};

class TextReader {
 public:
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  /// Reads `file` from where it stands; no more than `limit` bytes of it, its carriage
  /// returns as `returns` says.
  TextReader(platform::System& sys, platform::File& file, std::uint64_t limit = kNoLimit,
             CarriageReturns returns = CarriageReturns::Dropped)
      : sys_(sys), file_(file), returns_(returns), limit_(limit) {}

  /// The characters not yet handed out that the buffer holds, at least one; empty at
  /// the end of the text or on a read error. They stay until skip() hands them out.
  std::string_view rest() {
    if (at_ == stop_ && !advance()) return {};
    return {reinterpret_cast<const char*>(buf_.data()) + at_, stop_ - at_};
  }

  /// Hands out the first `n` characters of rest(), n at most its size.
  void skip(std::size_t n) { at_ += n; }

  /// True when the text ended because a read failed, not at its end.
  bool failed() const { return error_ != 0; }
  /// The errno of the read that failed; 0 when none did.
  int error() const { return error_; }

  /// Reads on without handing out, past the next mark after what was handed out, or
  /// to the end of the text: far enough for matches() to cover every byte handed out.
  void drain();
  /// The bytes of text read so far, and their checksums.
  Reading reading() const {
    return {taken_, sum_.value(), marks_, returns_ == CarriageReturns::LineEnds};
  }
  /// After drain(): true when every byte handed out is the same as in the `first`
  /// reading, and the text ended where the first ended if it was handed out to its end.
  bool matches(const Reading& first) const;

 private:
  bool advance();
  bool refill();
  void read_line_ends();
  std::size_t find(std::uint8_t byte, std::size_t from) const;

  platform::System& sys_;
  platform::File& file_;
  // On the heap: a stack as small as 64 KiB must hold the whole run, and a block that
  // cannot be had is the out-of-memory stop, not a crash.
  using Block = std::array<std::uint8_t, 1 << 16>;
  std::unique_ptr<Block> block_{new Block};
  Block& buf_ = *block_;
  // The block holds text up to end_; the next carriage return and NUL byte in it are
  // at next_cr_ and next_nul_ (end_ when there is none), and the run handed out now
  // ends at stop_, the first of the three.
  std::size_t at_ = 0, stop_ = 0, end_ = 0, next_cr_ = 0, next_nul_ = 0;
  bool first_ = true;  // no block read yet: a byte-order mark may begin the text
  CarriageReturns returns_;
  // A carriage return that ended the block before, or NUL bytes alone after it did,
  // held back at buf_[0] for the next: whether a line feed follows it is known only there.
  bool held_cr_ = false;
  bool done_ = false;
  int error_ = 0;
  std::uint64_t limit_, taken_ = 0;
  ByteSum sum_;
  std::vector<std::uint64_t> marks_;
  bool past_mark_ = false;  // drain() stopped at a mark before the end of the text
};

}  // namespace keldy::columns
