// A WQ1 file as a stream of records, read one at a time from a file or from bytes in
// memory, in a buffer of a fixed size whatever the length of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/system.h"
#include "worksheet/format.h"

namespace keldy::worksheet {

/// Where a stream's bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  /// Bytes read into `into`, 0 at the end; or the errno.
  virtual platform::Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
  /// The number of bytes from the start to the end, when known without reading them (a
  /// regular file, bytes in memory).
  virtual std::optional<std::uint64_t> size() = 0;
};

/// Bytes in memory, which must outlive the source.
class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  platform::Result<std::size_t> read(std::span<std::uint8_t> into) override;
  std::optional<std::uint64_t> size() override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

/// An open file, read through the seam from where it stands; `size` is the file's size
/// when it is a regular file.
class FileSource : public Source {
 public:
  FileSource(platform::System& sys, platform::File& file, std::optional<std::uint64_t> size)
      : sys_(sys), file_(file), size_(size) {}
  platform::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    return sys_.read(file_, into);
  }
  std::optional<std::uint64_t> size() override { return size_; }

 private:
  platform::System& sys_;
  platform::File& file_;
  std::optional<std::uint64_t> size_;
};

/// The records of a file from its first byte on. A record's body is at most 65535 bytes,
/// so the buffer never holds more than one record and one block read ahead.
class RecordStream {
 public:
  explicit RecordStream(Source& source);

  enum class Next {
    Record,  ///< `r` holds the next record
    End,     ///< no byte is left where the next record would start
    Fault,   ///< `err` says why no whole record stands there, or why it could not be read
  };
  /// The next record; its body stays valid until the next call.
  Next next(Record& r, DecodeError& err);

  /// Up to `n` bytes from where the next record would start, fewer only at the end of
  /// the file or when reading failed (read_error() then says why); nothing is consumed.
  std::span<const std::uint8_t> peek(std::size_t n);

  /// Offset of the next byte to be read as a record.
  std::uint64_t offset() const { return offset_; }

  /// The number of bytes from offset() to the end of the file, which is read to its end,
  /// and none of it kept, unless its size is known; nullopt when reading failed
  /// (read_error() says why). The last call on a stream: no record is read after it.
  std::optional<std::uint64_t> count_rest();

  /// The errno of a failed read; 0 while every read succeeded.
  int read_error() const { return read_error_; }

 private:
  bool fill(std::size_t n);  // at least n bytes buffered from `start_`, unless the end comes first

  Source& source_;
  std::unique_ptr<std::uint8_t[]> storage_;  // never cleared: only bytes read are looked at
  std::span<std::uint8_t> buffer_;
  std::size_t start_ = 0, stop_ = 0;  // the unread bytes in buffer_
  std::uint64_t offset_ = 0;          // of buffer_[start_] in the file
  bool at_end_ = false;
  int read_error_ = 0;
};

/// A read error as a fault: the system's reason, at the offset where it happened.
DecodeError unreadable(const RecordStream& stream);

}  // namespace keldy::worksheet
