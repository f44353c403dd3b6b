#include "columns/text_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/large_memory.h"
#include "support/fake_system.h"

namespace keldy::columns {
namespace {

std::uint64_t sum_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  ByteSum sum;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    sum.add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, cut - at);
    at = cut;
  }
  sum.add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at);
  return sum.value();
}

TEST(ByteSum, TheSameHoweverTheBytesAreCut) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 37 % 251);
  const std::uint64_t whole = sum_in_pieces(bytes, {});
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {7, 8, 9}, {31, 32, 33}, {32, 64, 96}, {5, 100, 101, 299}, {0, 0, 300}};
  for (const auto& c : cuts) EXPECT_EQ(whole, sum_in_pieces(bytes, c)) << c.size() << " cuts";
}

TEST(ByteSum, TellsEveryLittleChangeApart) {
  std::string base(100, 'a');
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + i % 26);
  const std::uint64_t original = sum_in_pieces(base, {});
  std::vector<std::string> changed;
  for (std::size_t at : {0u, 31u, 32u, 63u, 99u}) {  // one byte, in every lane and the tail
    std::string s = base;
    s[at] ^= 1;
    changed.push_back(s);
  }
  std::string swapped = base;
  std::swap(swapped[10], swapped[50]);
  changed.push_back(swapped);
  changed.push_back(base.substr(0, 99));        // one byte shorter
  changed.push_back(base + std::string(1, 0));  // a zero byte longer: the tail pads with zeros
  changed.push_back(std::string(100, '\0'));
  for (const std::string& s : changed) EXPECT_NE(original, sum_in_pieces(s, {})) << s;
  EXPECT_NE(ByteSum{}.value(), sum_in_pieces(std::string(1, '\0'), {}));
}

// Hands out up to `n` characters of the text, as the analysis and the splits take
// them, and returns them.
std::string hand_out(TextReader& in, std::size_t n = ~std::size_t{0}) {
  std::string taken;
  for (std::string_view run; taken.size() < n && !(run = in.rest()).empty();) {
    run = run.substr(0, n - taken.size());
    taken.append(run);
    in.skip(run.size());
  }
  return taken;
}

// Hands out the whole text, as the analysis does.
void read_all(TextReader& in) { (void)hand_out(in); }

// A reader held to a length reads no further, and its reading matches a whole reading
// of those bytes, however the reads cut them.
TEST(TextReader, HeldToTheFirstReadingsLength) {
  testing::FakeSystem sys;
  sys.files["t"] =
      "a b\r\nc d\x1a"
      "after the end";
  auto f = sys.open("t", platform::Mode::Read);
  ASSERT_TRUE(f);
  TextReader first(sys, *f);
  read_all(first);
  const Reading whole = first.reading();
  EXPECT_EQ(whole.length, 8u);  // up to the Ctrl-Z

  sys.files["t"] += "appended";
  sys.read_size = 4;
  ASSERT_EQ(sys.rewind(*f), 0);
  TextReader again(sys, *f, whole.length);
  EXPECT_EQ(hand_out(again), "a b\nc d");
  again.drain();
  EXPECT_TRUE(again.matches(whole));
  EXPECT_EQ(again.reading().checksum, whole.checksum);
}

// A reading that ends early is compared up to the first checkpoint past what it handed
// out: a change beyond that checkpoint is of no concern, one before it or an early end is.
TEST(TextReader, AnEarlyEndIsComparedUpToTheNextCheckpoint) {
  const std::size_t checkpoint = Reading::kCheckpoint;
  const std::string text(3 * checkpoint + 100, 'x');
  constexpr std::size_t kAll = ~std::size_t{0};
  const struct {
    const char* name;
    std::size_t hand_out;  ///< characters taken before the reading stops, at most
    std::string now;       ///< the file's bytes at the second reading
    bool same;
  } cases[] = {
      {"unchanged", 10, text, true},
      {"changed past the next checkpoint", 10,
       text.substr(0, checkpoint + 5) + "y" + text.substr(checkpoint + 6), true},
      {"changed before the next checkpoint", 10, text.substr(0, 20) + "y" + text.substr(21), false},
      {"handed out up to a checkpoint: the next one counts", checkpoint,
       text.substr(0, checkpoint + 50) + "y" + text.substr(checkpoint + 51), false},
      {"cut short at the next checkpoint, past what was handed out", 10, text.substr(0, checkpoint),
       true},
      {"cut short before the next checkpoint", 10, text.substr(0, checkpoint - 1), false},
      {"a Ctrl-Z before the next checkpoint", 10, text.substr(0, 30) + "\x1a" + text.substr(31),
       false},
      {"handed out to its end, which moved to a checkpoint", kAll, text.substr(0, 2 * checkpoint),
       false},
      {"handed out to its end, unchanged", kAll, text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem sys;
    sys.read_size = 1 << 16;
    sys.files["t"] = text;
    auto f = sys.open("t", platform::Mode::Read);
    ASSERT_TRUE(f);
    TextReader first(sys, *f);
    read_all(first);
    const Reading whole = first.reading();
    ASSERT_EQ(whole.length, text.size());
    ASSERT_EQ(whole.checkpoints.size(), 3u);

    sys.files["t"] = c.now;
    ASSERT_EQ(sys.rewind(*f), 0);
    TextReader again(sys, *f, whole.length);
    (void)hand_out(again, c.hand_out);
    again.drain();
    EXPECT_EQ(again.matches(whole), c.same);
  }
}

// The field modes and the aligned mode read a text whose first CR or LF is a CR alone
// as old Mac text: each CR not followed by a LF is a line feed, the last one too; any
// other text drops its carriage returns, as the default mode drops every one. The
// reading says which it did, and a second reading told so hands out the same text
// and matches the first, however the reads cut it: a CR at the end of one block and
// its LF at the start of the next included.
TEST(TextReader, OldMacLineEndsAreLineFeeds) {
  using enum CarriageReturns;
  using namespace std::literals;
  const std::string x(65535, 'x');  // a block holds 65536 bytes
  const struct {
    const char* name;
    std::string raw;
    CarriageReturns returns;
    std::string text;
    bool old_mac;
  } cases[] = {
      {"returns alone", "a\rb\r", AsFound, "a\nb\n", true},
      {"returns alone, CRLF later", "a\rb\r\nc\r\rd", AsFound, "a\nb\nc\n\nd", true},
      {"a return that ends the text", "a\rb\rc", AsFound, "a\nb\nc", true},
      {"a return before a Ctrl-Z", "a\rb\r\x1a\rc", AsFound, "a\nb\n", true},
      {"after a byte-order checkpoint, a NUL after a return",
       "\xEF\xBB\xBF"
       "a\r\0b\r"s,
       AsFound, "a\nb\n", true},
      {"CRLF first", "a\r\nb\rc\r", AsFound, "a\nbc", false},
      {"a line feed first", "a\nb\rc\r", AsFound, "a\nbc", false},
      {"no line end", "abc", AsFound, "abc", false},
      {"the default mode", "a\rb\r", Dropped, "ab", false},
      {"a return at a block's end, its LF in the next", x + "\r\ny\r", AsFound, x + "\ny", false},
      {"a return alone at a block's end", x + "\ry\r", AsFound, x + "\ny\n", true},
      {"old Mac, a CRLF across two blocks", "a\r" + x.substr(2) + "\r\ny", AsFound,
       "a\n" + x.substr(2) + "\ny", true},
      {"old Mac, the text ends with a block", "a\r" + x.substr(2) + "\r", AsFound,
       "a\n" + x.substr(2) + "\n", true},
      // NUL bytes are dropped before a return is read: a LF after them follows it, as
      // in UTF-16 text
      {"a NUL between CR and LF", "a\r\0\nb\rc"s, AsFound, "a\nbc", false},
      {"UTF-16LE, CRLF",
       "\xFF\xFE"
       "a\0\r\0\n\0b\0\r\0\n\0"s,
       AsFound, "a\nb\n", false},
      {"UTF-16BE, CRLF",
       "\xFE\xFF"
       "\0a\0\r\0\n\0b"s,
       AsFound, "a\nb", false},
      {"UTF-16LE, returns alone",
       "\xFF\xFE"
       "a\0\r\0b\0\r\0"s,
       AsFound, "a\nb\n", true},
      {"old Mac, a CR NUL LF later", "a\rb\r\0\0\nc\r\0d"s, AsFound, "a\nb\nc\nd", true},
      {"a return and a NUL at a block's end, the LF in the next", x.substr(1) + "\r\0\ny\r"s,
       AsFound, x.substr(1) + "\ny", false},
      {"old Mac, a return and NULs at a block's end, the LF in the next",
       "a\r" + x.substr(3) + "\r\0\0\ny\r"s, AsFound, "a\n" + x.substr(3) + "\ny\n", true},
      {"old Mac, the text ends with a return and a NUL", "a\r" + x.substr(3) + "\r\0"s, AsFound,
       "a\n" + x.substr(3) + "\n", true},
  };
  for (const auto& c : cases) {
    for (const std::size_t read_size : {1u, 2u, 3u, 7u, 1u << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
      testing::FakeSystem sys;
      sys.files["t"] = c.raw;
      sys.read_size = read_size;
      auto f = sys.open("t", platform::Mode::Read);
      ASSERT_TRUE(f);
      TextReader first(sys, *f, TextReader::kNoLimit, c.returns);
      EXPECT_EQ(hand_out(first), c.text);
      const Reading whole = first.reading();
      EXPECT_EQ(whole.old_mac_line_ends, c.old_mac);

      ASSERT_EQ(sys.rewind(*f), 0);
      TextReader again(sys, *f, whole.length, c.old_mac ? LineEnds : Dropped);
      EXPECT_EQ(hand_out(again), c.text);
      again.drain();
      EXPECT_TRUE(again.matches(whole));
    }
  }
}

// A return held back at a checkpoint is summed with the bytes before it: an early end of
// the second reading just past it is compared, and a change of it is told.
TEST(TextReader, AReturnHeldBackAtACheckpointIsComparedWithItsBlock) {
  const std::size_t checkpoint = Reading::kCheckpoint;
  const std::string text =
      "a\r" + std::string(checkpoint - 3, 'x') + "\r" + "y\r" + std::string(10, 'z');
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the held return rewritten" : "unchanged");
    testing::FakeSystem sys;
    sys.read_size = 1 << 16;
    sys.files["t"] = text;
    auto f = sys.open("t", platform::Mode::Read);
    ASSERT_TRUE(f);
    TextReader first(sys, *f, TextReader::kNoLimit, CarriageReturns::AsFound);
    read_all(first);
    const Reading whole = first.reading();
    ASSERT_TRUE(whole.old_mac_line_ends);
    ASSERT_EQ(whole.checkpoints.size(), 1u);

    if (changed) sys.files["t"][checkpoint - 1] = '\n';
    ASSERT_EQ(sys.rewind(*f), 0);
    TextReader again(sys, *f, whole.length, CarriageReturns::LineEnds);
    EXPECT_EQ(hand_out(again, checkpoint - 1), "a\n" + std::string(checkpoint - 3, 'x'));
    again.drain();
    EXPECT_EQ(again.matches(whole), !changed);
  }
}

// The kept rows can be read to the end of their read-ahead, every byte of it a line
// feed; in a build with the debug checks the first byte past it faults, for rows that
// end anywhere in a page.
TEST(KeptTextDeathTest, AReadPastTheReadAheadFaults) {
#if !defined(KELDY_CHECKS)
  GTEST_SKIP() << "built without the debug checks";
#endif
  if (!platform::kFencesReads) GTEST_SKIP() << "no fence on this system";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    const std::string rows(size, 'x');
    KeptText kept(size, 1u << 20, true);
    kept.take(rows.data(), rows.size());
    ASSERT_TRUE(kept.finish());
    const volatile char* const text = kept.text().data();
    EXPECT_EQ(kept.text(), rows);
    std::string ahead;
    for (std::size_t i = 0; i < KeptText::kReadAhead; ++i) ahead += text[size + i];
    EXPECT_EQ(ahead, std::string(KeptText::kReadAhead, '\n'));
    EXPECT_DEATH((void)text[size + KeptText::kReadAhead], "");
  }
}

}  // namespace
}  // namespace keldy::columns
