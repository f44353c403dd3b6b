#include "columns/text_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldy::columns {

KeptText::KeptText(std::uint64_t expected, std::size_t budget, bool lines)
    : room_(static_cast<std::size_t>(std::min<std::uint64_t>(expected, budget))),
      lines_(lines),
      next_count_(lines ? kCountEvery : ~std::size_t{0}) {
#if defined(KELDY_CHECKS)
  bytes_ = platform::FencedBytes(room_ + kReadAhead);
#else
  bytes_ = platform::large_bytes(room_ + kReadAhead);
#endif
}

namespace {

// The line feeds among the `n` bytes at `p`.
std::int64_t feeds_in(const char* p, std::size_t n) {
  std::int64_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    // Up to 255 blocks of 16 bytes counted in bytes, then summed.
    __m128i sums = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += 16)
      sums = _mm_sub_epi8(
          sums, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), feed));
    const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += _mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4);
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

}  // namespace

void KeptText::count_rows() {
  const std::int64_t more = feeds_in(bytes_.get() + counted_, size_ - counted_);
  if (feeds_ + more > kMaxRow) {
    // The line feed that ends row kMaxRow is among these bytes.
    std::size_t at = counted_;
    for (std::int64_t f = feeds_; f <= kMaxRow; ++f)
      at = static_cast<std::size_t>(
               static_cast<const char*>(std::memchr(bytes_.get() + at, '\n', size_ - at)) -
               bytes_.get()) +
           1;
    size_ = at;
    full_ = true;
    room_ = size_;  // nothing more is taken
  }
  feeds_ += more;
  counted_ = size_;
  next_count_ = full_ ? ~std::size_t{0} : size_ + kCountEvery;
}

void KeptText::overflow(const char* bytes) {
  if (full_ || dropped_) return;
  const std::size_t fits = room_ - size_;
  std::memcpy(bytes_.get() + size_, bytes, fits);
  size_ += fits;
  if (lines_) {
    count_rows();
    if (full_) return;
  }
  dropped_ = true;
  bytes_.reset();
  room_ = size_ = 0;
}

bool KeptText::finish() {
  if (dropped_) return false;
  std::memset(bytes_.get() + size_, '\n', kReadAhead);
#if defined(KELDY_CHECKS)
  bytes_.fence(size_ + kReadAhead);
#endif
  return true;
}

void ByteSum::mix(const std::uint8_t* block) {
  // Lanes of their own, so that the multiplications do not wait on each other.
  for (std::size_t i = 0; i < kLanes; ++i) {
    std::uint64_t w;
    std::memcpy(&w, block + 8 * i, 8);
    lanes_[i] = std::rotl(lanes_[i] ^ (w * 0x9E3779B97F4A7C15ull), 31) * 0xC2B2AE3D27D4EB4Full;
  }
}

void ByteSum::add(const std::uint8_t* bytes, std::size_t n) {
  length_ += n;
  if (carried_ > 0) {
    const std::size_t k = std::min(n, carry_.size() - carried_);
    std::memcpy(carry_.data() + carried_, bytes, k);
    carried_ += k;
    bytes += k;
    n -= k;
    if (carried_ < carry_.size()) return;
    mix(carry_.data());
    carried_ = 0;
  }
  for (; n >= carry_.size(); bytes += carry_.size(), n -= carry_.size()) mix(bytes);
  std::memcpy(carry_.data(), bytes, n);
  carried_ = n;
}

std::uint64_t ByteSum::value() const {
  ByteSum last = *this;
  std::fill(last.carry_.begin() + static_cast<std::ptrdiff_t>(carried_), last.carry_.end(), 0);
  last.mix(last.carry_.data());
  std::uint64_t h = length_;
  for (std::uint64_t lane : last.lanes_) h = std::rotl(h ^ lane, 27) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// memchr passes over the bytes that stay many at a time, and texts hold few bytes to
// drop: none, or one carriage return a line.
std::size_t TextReader::find(std::uint8_t byte, std::size_t from) const {
  const void* at = std::memchr(block_->data() + from, byte, end_ - from);
  return at == nullptr
             ? end_
             : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - block_->data());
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
      span_end_ = std::min(next_cr_, next_nul_);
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
  while (!done_ && taken_ < limit_) {
    // A carriage return held back from the block before is read and summed already.
    const std::size_t held = held_cr_ ? 1 : 0;
    // No read crosses a checkpoint, so that the sum can be taken at each.
    const std::uint64_t to_checkpoint = Reading::kCheckpoint - taken_ % Reading::kCheckpoint;
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>({block_->size() - held, limit_ - taken_, to_checkpoint}));
    const auto got = sys_->read(*file_, std::span(block_->data() + held, room));
    if (!got || *got == 0) {
      error_ = got ? 0 : got.error();
      short_ = got && limit_ != kNoLimit;  // short of the limit: the loop goes on to it
      done_ = true;
      break;
    }
    std::size_t size = held + *got, from = 0;
    if (first_) {
      // A byte-order mark is not text. A first read too short to hold one is topped
      // up, so that a byte-order mark split across reads is seen too.
      first_ = false;
      while (size < 3 && size < room && !done_) {
        const auto more = sys_->read(*file_, std::span(block_->data() + size, room - size));
        if (!more || *more == 0) {
          error_ = more ? 0 : more.error();
          short_ = more && limit_ != kNoLimit && taken_ + size < limit_;
          done_ = true;
        } else {
          size += *more;
        }
      }
      from = byte_order_mark(block_->data(), size);
    }
    if (held_cr_) (*block_)[0] = '\r';
    held_cr_ = false;
    at_ = from;
    end_ = size;
    if (const std::size_t ctrl_z = find(26, held); ctrl_z < end_) {
      end_ = ctrl_z;
      done_ = true;  // the text ends here: nothing after it is read
    }
    // The sum covers every byte up to the end of the text, a byte-order mark's too.
    taken_ += end_ - held;
    if (summed_) {
      sum_.add(block_->data() + held, end_ - held);
      if (end_ > held && taken_ % Reading::kCheckpoint == 0) checkpoints_.push_back(sum_.value());
    }
    read_line_ends();
    // No byte-order mark holds a carriage return or a NUL byte: both are found at or after `from`.
    next_cr_ = find('\r', 0);
    next_nul_ = find('\0', 0);
    if (end_ > at_) return true;  // else a Ctrl-Z, the byte-order mark or a held return filled it
  }
  first_ = false;
  if (held_cr_) {  // the text ends with the carriage return held back: a line end
    held_cr_ = false;
    (*block_)[0] = '\r';
    at_ = 0;
    end_ = 1;
    read_line_ends();
    next_cr_ = find('\r', 0);
    next_nul_ = find('\0', 0);
    return true;
  }
  at_ = span_end_ = end_ = 0;
  return false;
}

// A carriage return of old Mac text ends a line: it becomes a line feed in the block,
// unless a line feed follows it, and then it is dropped as in any text. NUL bytes are
// dropped before: a line feed after them follows the return, as in UTF-16 text.
// Whether a line feed follows the return that ends the block, NULs aside, is known
// only with the next block, so it is held back for that one, unless the text ends
// with it; the NULs after it go, as they would.
void TextReader::read_line_ends() {
  if (returns_ == CarriageReturns::Dropped) return;
  const bool more = !done_ && taken_ < limit_;  // text may follow the block
  // Where the byte after the return at `cr` lies, NULs passed over: end_ if none does.
  const auto after = [&](std::size_t cr) {
    std::size_t next = cr + 1;
    while (next < end_ && (*block_)[next] == '\0') ++next;
    return next;
  };
  if (returns_ == CarriageReturns::AsFound) {
    // The text's first CR or LF decides.
    const std::size_t cr = find('\r', at_), lf = find('\n', at_);
    if (lf < cr) returns_ = CarriageReturns::Dropped;
    if (lf < cr || cr == end_) return;  // a LF first, or neither in this block
    if (const std::size_t next = after(cr); next < end_) {
      returns_ = (*block_)[next] == '\n' ? CarriageReturns::Dropped : CarriageReturns::LineEnds;
    } else if (!more) {
      returns_ = CarriageReturns::LineEnds;
    }
    if (returns_ == CarriageReturns::Dropped) return;
  }
  for (std::size_t cr = find('\r', at_); cr < end_; cr = find('\r', cr + 1)) {
    if (const std::size_t next = after(cr); next < end_) {
      if ((*block_)[next] != '\n') (*block_)[cr] = '\n';
    } else if (more) {
      held_cr_ = true;
      end_ = cr;
      break;
    } else {
      (*block_)[cr] = '\n';
    }
  }
}

void TextReader::drain() {
  const std::uint64_t handed_out = taken_ - (end_ - at_) - (held_cr_ ? 1 : 0);
  const std::uint64_t checkpoint = (handed_out / Reading::kCheckpoint + 1) * Reading::kCheckpoint;
  at_ = end_;
  while (taken_ < checkpoint && refill()) at_ = end_;
  past_checkpoint_ = taken_ >= checkpoint;
}

bool TextReader::matches(const Reading& first) const {
  if (failed()) return false;
  if (!past_checkpoint_) return taken_ == first.length && sum_.value() == first.checksum;
  return checkpoints_.size() <= first.checkpoints.size() &&
         std::equal(checkpoints_.begin(), checkpoints_.end(), first.checkpoints.begin());
}

}  // namespace keldy::columns
