/*
 * Cuts a source of bytes into records through one fixed buffer. Both next() and peek() rely on
 * fill(), which reads until enough unread bytes lie between start_ and stop_; next() then moves
 * start_ and offset_ past the record together, while peek() moves neither. The end and a read
 * error are remembered, so the source is not read again after either.
 */
#include "worksheet/stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "worksheet/fields.h"

namespace keldy::worksheet {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 16;
// The longest record and a block read ahead of it.
constexpr std::size_t kBuffer = kRecordHeader + 0xFFFF + kBlock;

}  // namespace

platform::Result<std::size_t> MemorySource::read(std::span<std::uint8_t> into) {
  const std::size_t n = std::min(into.size(), bytes_.size() - at_);
  if (n > 0) std::memcpy(into.data(), bytes_.data() + at_, n);
  at_ += n;
  return n;
}

RecordStream::RecordStream(Source& source)
    : source_(source),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer)),
      buffer_(storage_.get(), kBuffer) {}

bool RecordStream::fill(std::size_t n) {
  while (stop_ - start_ < n && !at_end_ && read_error_ == 0) {
    // A whole block must fit behind stop_. The loop runs only while fewer than n bytes are unread,
    // and next() asks for at most 4 + 65535, so after the move at least 65536 bytes are free. The
    // move is also what ends the life of an earlier record's body.
    if (buffer_.size() - stop_ < kBlock) {  // move the unread bytes to the front
      std::memmove(buffer_.data(), buffer_.data() + start_, stop_ - start_);
      stop_ -= start_;
      start_ = 0;
    }
    const platform::Result<std::size_t> got = source_.read(buffer_.subspan(stop_, kBlock));
    if (!got) {
      read_error_ = got.error();
    } else if (*got == 0) {
      at_end_ = true;
    } else {
      stop_ += *got;
    }
  }
  return stop_ - start_ >= n;
}

std::span<const std::uint8_t> RecordStream::peek(std::size_t n) {
  fill(n);
  return std::span<const std::uint8_t>(buffer_).subspan(start_, std::min(n, stop_ - start_));
}

RecordStream::Next RecordStream::next(Record& r, DecodeError& err) {
  const std::span<const std::uint8_t> header = peek(kRecordHeader);
  if (read_error_ != 0) {
    err = unreadable(*this);
    return Next::Fault;
  }
  if (header.empty()) return Next::End;
  if (header.size() < kRecordHeader) {
    err = DecodeError{
        offset_, "record header cut short: " + std::to_string(header.size()) + " of its 4 bytes"};
    return Next::Fault;
  }
  // Both fields are copied out before fill(), which may move the bytes that the header span points
  // at.
  const std::uint16_t opcode = u16(header, 0);
  const std::size_t length = u16(header, 2);
  if (!fill(kRecordHeader + length)) {
    if (read_error_ != 0) {
      err = unreadable(*this);
    } else {
      err = DecodeError{offset_, describe(opcode) + " record with a body of " +
                                     count(length, "byte") + " runs past the end of the file"};
    }
    return Next::Fault;
  }
  r.offset = offset_;
  r.opcode = opcode;
  r.body = std::span<const std::uint8_t>(buffer_).subspan(start_ + kRecordHeader, length);
  start_ += kRecordHeader + length;
  offset_ += kRecordHeader + length;
  return Next::Record;
}

std::optional<std::uint64_t> RecordStream::count_rest() {
  if (read_error_ != 0) return std::nullopt;
  const std::uint64_t buffered = stop_ - start_;
  // A known size is used only if it covers the bytes already buffered: with offset_ 40 and 60
  // bytes buffered, a size of 100 gives 60, while 90 is passed over and the rest is counted by
  // reading.
  if (const std::optional<std::uint64_t> size = source_.size(); size && *size >= offset_ + buffered)
    return *size - offset_;
  std::uint64_t rest = buffered;
  start_ = stop_ = 0;  // what is counted is not kept
  while (!at_end_) {
    const platform::Result<std::size_t> got = source_.read(buffer_.first(kBlock));
    if (!got) {
      read_error_ = got.error();
      return std::nullopt;
    }
    at_end_ = *got == 0;
    rest += *got;
  }
  return rest;
}

DecodeError unreadable(const RecordStream& stream) {
  return DecodeError{stream.offset(), platform::reason(stream.read_error()), stream.read_error()};
}

}  // namespace keldy::worksheet
