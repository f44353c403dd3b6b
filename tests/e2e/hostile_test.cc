// The built keldy against a text that another process changes while keldy reads it,
// on every system: the run either completes with a worksheet that decodes strictly and
// holds the text as keldy read it, or stops with its message and leaves things as they
// were. The faults that need the machine's own limits and users are in the files of
// each system.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "columns/analysis.h"

#include "e2e/hostile_support.h"
#include "e2e/run_binary.h"
#include "support/texts.h"

namespace keldy::testing {
namespace {
using texts::kDiskAccess;
using texts::kTerminated;

namespace fs = std::filesystem;

const std::string& kInMemory = in_memory_table();
const std::string& kDiskTable = disk_table();
using worksheet::CellKind;

// 1. A text that another process writes to while keldy reads it.

// Appends lines wider than the table's to `path` until the object goes, some ten
// thousand a second: the text grows all through a run, but never past a worksheet's
// rows, however long the program takes to start (a process under wine may take a second).
class Appender {
 public:
  explicit Appender(fs::path path)
      : thread_([this, path = std::move(path)] {
          std::ofstream out(path, std::ios::binary | std::ios::app);
          for (int lines = 0; !done_ && lines < kMostLines; ++lines) {
            out << "9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9\n" << std::flush;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }) {}
  ~Appender() {
    done_ = true;
    thread_.join();
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

 private:
  static constexpr int kMostLines = 3000;  // with the largest table's 4000, under 8192
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(ChangingText, BytesAppendedWhileItIsReadAreNotConverted) {
  for (const std::string* text : {&kInMemory, &kDiskTable}) {
    SCOPED_TRACE(text == &kInMemory ? "in memory" : "disk access");
    const auto expected = by_place(reference(*text));
    int grown = 0;
    for (int run = 0; run < 5; ++run) {
      ScratchDir dir;
      write_file(dir.path() / "in.txt", *text);
      RunResult r;
      {
        Appender writer(dir.path() / "in.txt");
        r = run_keldy({"in.txt", "out.wq1"}, dir.path());
      }
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.err.empty() || r.err == kDiskAccess) << r.err;
      // Every cell inside the dimensions (decode checks it), every word of the text in
      // its place, and nothing else but words of the lines appended, and the empty word
      // that ends a text (after its last line feed, or after spaces).
      const auto got = by_place(decoded(dir.path() / "out.wq1"));
      const auto empty_word = [](const CellKey& cell) {
        return std::get<2>(cell) == static_cast<int>(CellKind::Label) && std::get<5>(cell).empty();
      };
      for (const auto& [place, cell] : expected) {
        if (empty_word(cell)) continue;
        const auto it = got.find(place);
        ASSERT_NE(it, got.end()) << "lost the word at column " << place.first << ", row "
                                 << place.second;
        EXPECT_EQ(it->second, cell);
      }
      for (const auto& [place, cell] : got) {
        if (expected.count(place) && !empty_word(expected.at(place))) continue;
        EXPECT_TRUE(empty_word(cell) || (std::get<2>(cell) == static_cast<int>(CellKind::Integer) &&
                                         std::get<3>(cell) == 9))
            << "column " << place.first << ", row " << place.second;
      }
      grown += got.size() > expected.size();
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
    }
    EXPECT_GT(grown, 0) << "no run saw the text grow: the test proves nothing";
  }
}

// A text read once, its rows kept in memory, is converted as it was read, whatever
// happens to it afterwards; one whose rows are too many bytes to keep is read again,
// and a change between the readings stops the run.
class ChangedText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kept_ = new std::string(table(8191, 100));
    // More than the bytes kept: tab-separated fields, whose records are read again.
    read_again_ = new std::string(table(8191, 400));
    std::replace(read_again_->begin(), read_again_->end(), ' ', '\t');
  }
  static void TearDownTestSuite() {
    delete kept_;
    delete read_again_;
    kept_ = read_again_ = nullptr;
  }
  static inline std::string *kept_ = nullptr, *read_again_ = nullptr;
};

TEST_F(ChangedText, RewrittenOrCutShorterAfterTheReading) {
  const struct {
    const char* name;
    void (*change)(const fs::path& text);
  } changes[] = {
      {"its last bytes rewritten in place",
       [](const fs::path& text) {
         std::fstream file(text, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(fs::file_size(text)) - 4);
         file.write("777\n", 4);
         file.close();
         ASSERT_TRUE(file) << "cannot rewrite " << text;
       }},
      {"cut to half its length",
       [](const fs::path& text) { fs::resize_file(text, fs::file_size(text) / 2); }},
  };
  const struct {
    const char* name;
    const std::string* text;
    std::vector<std::string> options;
    bool stops;  // read again, and so stopped by the change
  } texts[] = {
      {"kept in memory", kept_, {}, false},
      {"read again", read_again_, {"-t"}, true},
  };
  ASSERT_GT(read_again_->size(), columns::kKeptBudget) << "the text must be read again";
  for (const auto& t : texts) {
    // What the text makes unchanged.
    ScratchDir unchanged;
    write_file(unchanged.path() / "big.txt", *t.text);
    std::vector<std::string> args = t.options;
    args.insert(args.end(), {"big.txt", "out.wq1"});
    const RunResult want = run_keldy(args, unchanged.path());
    ASSERT_EQ(want.status, 0) << want.err;
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.name);
      ScratchDir dir;
      const fs::path text = dir.path() / "big.txt";
      write_file(text, *t.text);
      write_file(dir.path() / "out.wq1", kOldSheet);
      RunOptions once_read;  // the work directory marks the end of the first reading
      once_read.signal_when = [&] {
        for (const std::string& name : entries(dir.path()))
          if (name.starts_with(".keldy-")) {
            c.change(text);
            return true;
          }
        return false;
      };

      const RunResult r = run_keldy(args, dir.path(), once_read);

      if (t.stops) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, texts::kAnalyzing);
        EXPECT_TRUE(r.err.ends_with(
            "Input file big.txt changed while it was read:  function split\n" + kTerminated))
            << r.err;
        EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, want.err);
        EXPECT_EQ(read_file(dir.path() / "out.wq1"), read_file(unchanged.path() / "out.wq1"));
      }
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big.txt", "out.wq1"}));
    }
  }
}

}  // namespace
}  // namespace keldy::testing
