// The one checked, buffered writer for every file keldy writes: a write, flush or
// close that fails stops the run with the writer's own failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "run/failures.h"

namespace keldy {

/// Writes `bytes` to the file `name` in the open directory `dir`, opened in `mode` for
/// this write alone and closed again: an open that fails stops the run with `on_open`,
/// a write or close that fails with `on_write`.
void write_through(platform::System& sys, platform::File& dir, const std::string& name,
                   platform::Mode mode, std::span<const std::uint8_t> bytes, Failure on_open,
                   Failure on_write);

class Writer {
 public:
  Writer(platform::System& sys, platform::File file, Failure on_error, std::size_t capacity);
  /// A writer that holds no descriptor between flushes: each flush opens the existing
  /// file `name` in the open directory `dir` for appending and closes it again. For
  /// more files than the process may keep open at once.
  static Writer reopening(platform::System& sys, platform::File& dir, std::string name,
                          Failure on_error, std::size_t capacity);
  /// A writer onto a file that another owner keeps open: finish() flushes and leaves
  /// it open. Its stop names `path` before the reason: the unfinished worksheet's is
  /// the worksheet's own path.
  static Writer onto(platform::System& sys, const platform::File& file, std::string path,
                     Failure on_error, std::size_t capacity);
  /// What a handing writer hands its buffered bytes to, with the `context` it was given.
  using Hand = void (*)(void* context, std::span<const std::uint8_t> bytes);
  /// A writer onto no file: each flush hands the bytes to `hand`, which takes them
  /// before the buffer is filled again. It never fails of itself: only `hand` may throw.
  static Writer handing(Hand hand, void* context, std::size_t capacity);
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) = delete;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void put(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > capacity_ - used_) {
      flush();
      if (bytes.size() > capacity_) return write_out(bytes);
    }
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(std::string_view text) {
    put(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  /// As put(text), for a text of at most 16 bytes that can be read for 16 bytes from
  /// its start. It copies 16 bytes, eight at a time, whatever the text's size: a copy
  /// sized to each of millions of short words costs more, and the word scan puts its
  /// words in eight-byte stores, which loads of the same eight bytes take their data
  /// from. The bytes past the text are overwritten by the next put or never written.
  void put_short(std::string_view text) {
    if (capacity_ - used_ < 16) {
      flush();
      if (capacity_ < 16) return put(text);
    }
    std::uint8_t* at = buf_.get() + used_;
    std::memcpy(at, text.data(), 8);
    std::memcpy(at + 8, text.data() + 8, 8);
    used_ += text.size();
  }

  /// Room for `n` more bytes at the end of the buffer, for the caller to fill at once,
  /// flushing first when needed. `n` is at most the buffer's capacity.
  std::uint8_t* room(std::size_t n) {
    if (n > capacity_ - used_) {
      flush();
      if (n > capacity_) throw std::logic_error("room beyond the writer's buffer");
    }
    std::uint8_t* at = buf_.get() + used_;
    used_ += n;
    return at;
  }

  /// At least `n` bytes of room at the end of the buffer, flushing first when needed,
  /// for the caller to fill before it keeps some of them with advance(). `n` is at most
  /// the buffer's capacity.
  std::uint8_t* spare(std::size_t n) {
    if (n > capacity_ - used_) {
      flush();
      if (n > capacity_) throw std::logic_error("room beyond the writer's buffer");
    }
    return buf_.get() + used_;
  }
  /// Keeps `n` bytes, at most those spare() made room for, as put.
  void advance(std::size_t n) { used_ += n; }

  /// From now on each flush also starts the file's way to the disk (see
  /// System::start_writeback): for a file that is synced once it is written.
  void write_back_as_flushed() { write_back_ = true; }

  /// Hands what is buffered to the file.
  void flush();
  /// The bytes put so far, handed to the file or still buffered.
  std::uint64_t size() const { return handed_ + used_; }
  /// The bytes put since the last flush.
  std::span<const std::uint8_t> buffered() const { return {buf_.get(), used_}; }
  /// Flushes and closes the file, unless another owner keeps it; the writer is done.
  void finish();

 private:
  Writer(Hand hand, void* context, std::size_t capacity);
  void write_out(std::span<const std::uint8_t> bytes);
  [[noreturn]] void fail(int error);

  platform::System* sys_;
  platform::File file_;
  platform::File* dir_ = nullptr;  // a reopening writer's directory, and its file's name there
  std::string entry_;
  std::optional<std::string> path_;  // what the stop names, if anything
  Failure on_error_;
  bool reopen_ = false, owns_ = true, write_back_ = false;
  Hand hand_ = nullptr;  // a handing writer's taker, and its context
  void* context_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t capacity_, used_ = 0;
  std::uint64_t handed_ = 0;  // bytes written out
};

}  // namespace keldy
