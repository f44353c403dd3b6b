#include "columns/text_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// A reading that stops early is compared up to the first mark past what it handed
// out: a change beyond that mark is of no concern, one before it or an early end is.
TEST(TextReader, AnEarlyStopIsComparedUpToTheNextMark) {
  const std::size_t mark = Reading::kMark;
  const std::string text(3 * mark + 100, 'x');
  constexpr std::size_t kAll = ~std::size_t{0};
  const struct {
    const char* name;
    std::size_t hand_out;  ///< characters taken before the reading stops, at most
    std::string now;       ///< the file's bytes at the second reading
    bool same;
  } cases[] = {
      {"unchanged", 10, text, true},
      {"changed past the next mark", 10, text.substr(0, mark + 5) + "y" + text.substr(mark + 6),
       true},
      {"changed before the next mark", 10, text.substr(0, 20) + "y" + text.substr(21), false},
      {"handed out up to a mark: the next one counts", mark,
       text.substr(0, mark + 50) + "y" + text.substr(mark + 51), false},
      {"cut short at the next mark, past what was handed out", 10, text.substr(0, mark), true},
      {"cut short before the next mark", 10, text.substr(0, mark - 1), false},
      {"a Ctrl-Z before the next mark", 10, text.substr(0, 30) + "\x1a" + text.substr(31), false},
      {"handed out to its end, which moved to a mark", kAll, text.substr(0, 2 * mark), false},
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
    ASSERT_EQ(whole.marks.size(), 3u);

    sys.files["t"] = c.now;
    ASSERT_EQ(sys.rewind(*f), 0);
    TextReader again(sys, *f, whole.length);
    (void)hand_out(again, c.hand_out);
    again.drain();
    EXPECT_EQ(again.matches(whole), c.same);
  }
}

}  // namespace
}  // namespace keldy::columns
