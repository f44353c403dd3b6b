// Reading a text file as DOS text: carriage returns and NUL bytes are dropped, a
// Ctrl-Z byte (26) ends the file, and a byte-order mark at its very start (UTF-8, or
// UTF-16 of either byte order) is skipped. A reader may also take a text whose line
// ends are carriage returns alone (old Mac text) and hand those out as line feeds.
// Blocks come from System::read; callers take the text a span at a time with rest() and
// skip(): the spans between the dropped bytes, handed out where they lie.
// The reader also sums up what it read, so that two readings of one file can be
// compared, and can be held to the bytes an earlier reading took. What it hands out
// may also be kept (KeptText), and a reader over kept bytes hands them out again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/large_memory.h"
#include "platform/system.h"
#include "run/state.h"

namespace keldy::columns {

inline constexpr int kEof = -1;  ///< distinct from every byte value

/// How far from its start a word of the kept rows, and a line of a column file, can be
/// read: one 16-byte load, from which the cell pass types a short word and
/// Writer::put_short copies it. KeptText keeps this for the kept rows, the scans for
/// the column lines they hand out.
inline constexpr std::size_t kLineReadAhead = 16;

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
/// the sum of the first k x kCheckpoint bytes for every k the reading got to, and whether it
/// read carriage returns as line ends.
struct Reading {
  static constexpr std::uint64_t kCheckpoint = 1u << 20;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
  std::vector<std::uint64_t> checkpoints;
  bool old_mac_line_ends = false;
};

/// The characters a reader hands out, kept in memory for the cells to be made from
/// them rather than from a second reading: no more than a budget fixed when it is made.
/// Where the rows are the text's lines, what goes past the budget after the line feed
/// that ends row kMaxRow is not kept, since no cell is made of it; anything else past
/// the budget lets the whole go, for the cells to be made another way.
class KeptText {
 public:
  /// The read-ahead contract of the kept rows, kept here: after finish(), text() is
  /// followed by kReadAhead line feeds, which any reader of it may read, and nothing
  /// after them may be read. So a word that begins anywhere in text() can be read
  /// kLineReadAhead bytes from its start, and every scan meets a line feed after the
  /// last row. Built with KELDY_CHECKS (the test and sanitize builds), the first read
  /// past them faults at once.
  static constexpr std::size_t kReadAhead = 64;
  static_assert(kReadAhead > kLineReadAhead);

  /// Room for `expected` characters, the size of the text, or for `budget` when that
  /// is less. `lines`: each line of the text is a row. Throws std::bad_alloc when the
  /// room cannot be had.
  KeptText(std::uint64_t expected, std::size_t budget, bool lines);

  void take(const char* bytes, std::size_t n) {
    if (n <= room_ - size_) [[likely]] {
      std::memcpy(bytes_.get() + size_, bytes, n);
      size_ += n;
      if (size_ >= next_count_) [[unlikely]]
        count_rows();
      return;
    }
    overflow(bytes);
  }
  /// The end of the reading: true when every row a worksheet holds is kept.
  bool finish();
  /// The characters kept, with kReadAhead line feeds after them.
  std::string_view text() const { return {bytes_.get(), size_}; }

 private:
  void overflow(const char* bytes);  // at most the room left is kept of them
  // Where the rows are lines: counts the line feeds kept since the last count, and,
  // once they end row kMaxRow, keeps no more. A count every kCountEvery bytes, so that
  // a text of many more lines is not kept up to the budget.
  void count_rows();
  static constexpr std::size_t kCountEvery = 1u << 20;

#if defined(KELDY_CHECKS)
  platform::FencedBytes bytes_;  // fenced by finish() after the kReadAhead bytes
#else
  platform::LargeBytes bytes_;
#endif
  std::size_t room_ = 0, size_ = 0;
  bool lines_;
  std::size_t next_count_, counted_ = 0;  // bytes whose line feeds are counted
  std::int64_t feeds_ = 0;                // line feeds among them
  bool full_ = false;                     // the rows of a worksheet are kept, and no more is taken
  bool dropped_ = false;                  // too much to keep: nothing is
};

class TextReader {
 public:
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  /// Reads `file` from where it stands; no more than `limit` bytes of it, its carriage
  /// returns as `returns` says.
  TextReader(platform::System& sys, platform::File& file, std::uint64_t limit = kNoLimit,
             CarriageReturns returns = CarriageReturns::Dropped)
      : sys_(&sys),
        file_(&file),
        block_(new Block),
        data_(block_->data()),
        returns_(returns),
        limit_(limit) {}
  /// Hands out `text`, characters that a reader handed out before (see KeptText), as
  /// one span: nothing is read, dropped or summed.
  explicit TextReader(std::string_view text)
      : data_(reinterpret_cast<const std::uint8_t*>(text.data())),
        span_end_(text.size()),
        end_(text.size()),
        next_cr_(text.size()),
        next_nul_(text.size()),
        first_(false),
        returns_(CarriageReturns::Dropped),
        done_(true),
        limit_(0) {}

  /// The characters not yet handed out that the buffer holds, at least one; empty at
  /// the end of the text or on a read error. They stay until skip() hands them out.
  std::string_view rest() {
    if (at_ == span_end_ && !advance()) return {};
    return {reinterpret_cast<const char*>(data_) + at_, span_end_ - at_};
  }

  /// Hands out the first `n` characters of rest(), n at most its size.
  void skip(std::size_t n);

  /// Every character handed out from now on is also given to `kept`.
  void keep_in(KeptText& kept) { kept_ = &kept; }
  /// No sum is taken of what is read: no other reading will be held to this one.
  void without_sum() { summed_ = false; }

  /// True when the text ended at the end of the file before `limit` bytes: the file
  /// was shortened after its size was taken. A Ctrl-Z or a read error is no such end.
  bool ended_short() const { return short_; }

  /// True when the text ended because a read failed, not at its end.
  bool failed() const { return error_ != 0; }
  /// The errno of the read that failed; 0 when none did.
  int error() const { return error_; }

  /// Reads on without handing out, past the next checkpoint after what was handed out, or
  /// to the end of the text: far enough for matches() to cover every byte handed out.
  void drain();
  /// The bytes of text read so far, and their checksums.
  Reading reading() const {
    return {taken_, sum_.value(), checkpoints_, returns_ == CarriageReturns::LineEnds};
  }
  /// After drain(): true when every byte handed out is the same as in the `first`
  /// reading, and the text ended where the first ended if it was handed out to its end.
  bool matches(const Reading& first) const;

 private:
  bool advance();
  bool refill();
  void read_line_ends();
  std::size_t find(std::uint8_t byte, std::size_t from) const;

  platform::System* sys_ = nullptr;  // none for a reader of kept characters
  platform::File* file_ = nullptr;
  // On the heap: a stack as small as 64 KiB must hold the whole run, and a block that
  // cannot be had is the out-of-memory stop, not a crash.
  using Block = std::array<std::uint8_t, 1 << 16>;
  std::unique_ptr<Block> block_;
  const std::uint8_t* data_;  // the block, or the kept characters
  KeptText* kept_ = nullptr;
  // The block holds text up to end_; the next carriage return and NUL byte in it are
  // at next_cr_ and next_nul_ (end_ when there is none), and the span handed out now
  // ends at span_end_, the first of the three.
  std::size_t at_ = 0, span_end_ = 0, end_ = 0, next_cr_ = 0, next_nul_ = 0;
  bool first_ = true;  // no block read yet: a byte-order mark may begin the text
  CarriageReturns returns_;
  // A carriage return that ended the block before, or NUL bytes alone after it did,
  // held back at buf_[0] for the next: whether a line feed follows it is known only there.
  bool held_cr_ = false;
  bool done_ = false;
  bool short_ = false;
  int error_ = 0;
  std::uint64_t limit_, taken_ = 0;
  ByteSum sum_;
  std::vector<std::uint64_t> checkpoints_;
  bool past_checkpoint_ = false;  // drain() ended at a checkpoint before the end of the text
  bool summed_ = true;
};

inline void TextReader::skip(std::size_t n) {
  if (kept_ != nullptr) kept_->take(reinterpret_cast<const char*>(data_) + at_, n);
  at_ += n;
}

}  // namespace keldy::columns
