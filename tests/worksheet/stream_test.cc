// The record stream: records one after another whatever the sizes of the reads under it,
// bodies as long as a record can be, the faults of a broken frame, a failing read, and
// what follows a worksheet counted without being kept.
#include "worksheet/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace keldy::worksheet {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes record(std::uint16_t opcode, std::size_t length, std::uint8_t fill) {
  Bytes r(4 + length, fill);
  r[0] = static_cast<std::uint8_t>(opcode);
  r[1] = static_cast<std::uint8_t>(opcode >> 8u);
  r[2] = static_cast<std::uint8_t>(length);
  r[3] = static_cast<std::uint8_t>(length >> 8u);
  return r;
}

// Bytes handed out a few at a time, as a pipe may; a read error after `fail_after` bytes;
// or endless zeros after the bytes; its size known or not.
class Trickle : public Source {
 public:
  Trickle(Bytes bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  std::optional<std::size_t> fail_after;
  std::uint64_t zeros_after = 0;  // bytes of zeros that follow
  bool size_known = false;
  std::uint64_t handed_out = 0;

  platform::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    if (fail_after && at_ >= *fail_after) return platform::Errno{EIO};
    std::size_t n = std::min({into.size(), step_});
    if (at_ < bytes_.size()) {
      n = std::min(n, bytes_.size() - at_);
      std::memcpy(into.data(), bytes_.data() + at_, n);
    } else {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() + zeros_after - at_));
      std::memset(into.data(), 0, n);
    }
    at_ += n;
    handed_out += n;
    return n;
  }
  std::optional<std::uint64_t> size() override {
    if (!size_known) return std::nullopt;
    return bytes_.size() + zeros_after;
  }

 private:
  Bytes bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

TEST(RecordStream, GivesEachRecordWhateverTheReadsUnderIt) {
  Bytes file;
  const struct {
    std::uint16_t opcode;
    std::size_t length;
  } want[] = {{0, 2}, {0x0F, 0xFFFF}, {0x96, 0}, {0x0E, 0xFFFF}, {0x0D, 7}, {1, 0}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Bytes r = record(want[i].opcode, want[i].length, static_cast<std::uint8_t>(i + 1));
    file.insert(file.end(), r.begin(), r.end());
  }
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
    SCOPED_TRACE(step);
    Trickle source(file, step);
    RecordStream stream(source);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < std::size(want); ++i) {
      SCOPED_TRACE(i);
      Record r;
      DecodeError err;
      ASSERT_EQ(RecordStream::Next::Record, stream.next(r, err)) << err.what;
      EXPECT_EQ(offset, r.offset);
      EXPECT_EQ(want[i].opcode, r.opcode);
      ASSERT_EQ(want[i].length, r.body.size());
      EXPECT_TRUE(
          std::all_of(r.body.begin(), r.body.end(), [&](std::uint8_t b) { return b == i + 1; }));
      offset += 4 + want[i].length;
    }
    Record r;
    DecodeError err;
    EXPECT_EQ(RecordStream::Next::End, stream.next(r, err));
    EXPECT_EQ(file.size(), stream.offset());
  }
}

TEST(RecordStream, SaysWhereAndWhyTheFrameBreaks) {
  const struct {
    const char* name;
    Bytes file;
    std::uint64_t offset;
    std::string what;
    int error;
  } cases[] = {
      {"a header cut short",
       {0x00, 0x00, 0x02, 0x00, 0x20, 0x51, 0x0D, 0x00, 0x07},
       6,
       "record header cut short: 3 of its 4 bytes",
       0},
      {"a body past the end",
       {0x00, 0x00, 0x02, 0x00, 0x20, 0x51, 0x08, 0x00, 0x03, 0x00, 0x00},
       6,
       "COLW1 record with a body of 3 bytes runs past the end of the file",
       0},
      {"an unknown kind past the end",
       {0x10, 0x01, 0x05, 0x00, 0x00},
       0,
       "opcode 272 (0x0110) record with a body of 5 bytes runs past the end of the file",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file);
    RecordStream stream(source);
    Record r;
    DecodeError err;
    while (stream.next(r, err) == RecordStream::Next::Record) {
    }
    EXPECT_EQ(c.offset, err.offset);
    EXPECT_EQ(c.what, err.what);
  }

  // A read that fails is the system's reason, not damage.
  Trickle failing(record(0x0F, 300, 'a'), 100);
  failing.fail_after = 200;
  RecordStream stream(failing);
  Record r;
  DecodeError err;
  EXPECT_EQ(RecordStream::Next::Fault, stream.next(r, err));
  EXPECT_EQ(EIO, err.error);
  EXPECT_EQ(platform::reason(EIO), err.what);
}

TEST(RecordStream, CountsWhatFollowsWithoutKeepingIt) {
  const Bytes end = record(1, 0, 0);
  for (const bool size_known : {false, true}) {
    SCOPED_TRACE(size_known);
    Trickle source(end, 65536);
    source.zeros_after = std::uint64_t{3} << 30;  // 3 GiB
    source.size_known = size_known;
    if (!size_known) source.zeros_after = std::uint64_t{64} << 20;  // read through: keep it quick
    RecordStream stream(source);
    Record r;
    DecodeError err;
    ASSERT_EQ(RecordStream::Next::Record, stream.next(r, err));
    EXPECT_EQ(4u, stream.peek(4).size());
    EXPECT_EQ(source.zeros_after, stream.count_rest());
    EXPECT_EQ(4u, stream.offset());
    // A known size is taken as it is; otherwise every byte is read, none kept.
    EXPECT_EQ(size_known, source.handed_out < (std::uint64_t{1} << 20));
  }
}

}  // namespace
}  // namespace keldy::worksheet
