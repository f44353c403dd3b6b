// wq1dump on what POSIX can hand it besides a plain file: a worksheet followed by
// gigabytes of zeros, a pipe, a FIFO that is written slowly, /dev/zero, and too little
// memory. Its memory stays within a few MiB whatever the length of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"

namespace keldy::testing {
namespace {

namespace fs = std::filesystem;

// 64 MiB of address space: the program, its libraries and its buffers, and no copy of
// any file larger than that.
constexpr const char* kLimit = "ulimit -v 65536 && ";

std::vector<std::string> wq1dump(const std::vector<std::string>& args) {
  std::vector<std::string> argv{WQ1DUMP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Under the limit, through sh: `command` may use "$0" for wq1dump.
RunResult limited(const std::string& command, const fs::path& cwd) {
  return run_program({"sh", "-c", kLimit + command, WQ1DUMP_BINARY}, cwd);
}

// A keldy worksheet of 400 rows of mixed cells, and what wq1dump prints for it.
struct Sheet {
  ScratchDir dir;
  std::string bytes;
  std::string rows, records, csv;
};

void make_sheet(Sheet& s) {
  std::string text;
  for (int line = 0; line < 400; ++line) {
    text += "item" + std::to_string(line) + " " + std::to_string(line * 7) + " " +
            std::to_string(line) + ".25 Zo\xC3\xAB x,y\n";
  }
  write_file(s.dir.path() / "t.txt", text);
  const RunResult made = run_keldy({"t.txt", "s.wq1"}, s.dir.path());
  ASSERT_EQ(0, made.status) << made.err;
  s.bytes = read_file(s.dir.path() / "s.wq1");
  for (const auto& [mode, out] :
       {std::pair{"", &s.rows}, {"--records", &s.records}, {"--csv", &s.csv}}) {
    std::vector<std::string> args;
    if (*mode != '\0') args.emplace_back(mode);
    args.emplace_back("s.wq1");
    const RunResult r = run_program(wq1dump(args), s.dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    *out = r.out;
  }
  ASSERT_TRUE(s.records.ends_with("\tafter END\t4 bytes\n"));
}

// The records listing with another count of bytes after END.
std::string with_after_end(const Sheet& s, unsigned long long after) {
  const std::size_t last = s.records.rfind("\tafter END\t");
  return s.records.substr(0, last) + "\tafter END\t" + std::to_string(after) + " bytes\n";
}

TEST(Wq1dumpMemory, AWorksheetFollowedBy3GBOfZerosTakesAFewMiB) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit here allows";
#endif
  Sheet s;
  make_sheet(s);
  if (HasFatalFailure()) return;
  // A sparse file: 3 GB long, a few blocks on the disk.
  const unsigned long long size = 3'000'000'000ULL;
  fs::copy_file(s.dir.path() / "s.wq1", s.dir.path() / "big.wq1");
  std::error_code ec;
  fs::resize_file(s.dir.path() / "big.wq1", size, ec);
  if (ec) GTEST_SKIP() << "no 3 GB sparse file here: " << ec.message();
  const unsigned long long after = size - s.bytes.size() + 4;
  const struct {
    const char* mode;
    int status;
    std::string out, err;
  } cases[] = {
      {"", 0, s.rows, ""},
      {"--csv", 0, s.csv, ""},
      {"--records", 0, with_after_end(s, after), ""},
      {"--check", 1, "",
       "wq1dump: big.wq1: " + std::to_string(after - 4) +
           " bytes after the end of the worksheet at byte " + std::to_string(s.bytes.size()) +
           "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunResult r = limited("exec \"$0\" " + std::string(c.mode) + " big.wq1", s.dir.path());
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

TEST(Wq1dumpMemory, APipeIsReadThroughInBlocks) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit here allows";
#endif
  Sheet s;
  make_sheet(s);
  if (HasFatalFailure()) return;
  // 256 MiB of zeros after the worksheet, four times the limit, through a pipe that
  // wq1dump cannot measure: it reads them all and keeps none.
  const unsigned long long zeros = 256ULL << 20;
  const std::string feed =
      "{ cat s.wq1; head -c " + std::to_string(zeros) + " /dev/zero; } | exec \"$0\" ";
  const struct {
    const char* mode;
    int status;
    std::string out, err;
  } cases[] = {
      {"", 0, s.rows, ""},
      {"--csv", 0, s.csv, ""},
      {"--records", 0, with_after_end(s, zeros + 4), ""},
      {"--check", 1, "",
       "wq1dump: /dev/stdin: " + std::to_string(zeros) +
           " bytes after the end of the worksheet at byte " + std::to_string(s.bytes.size()) +
           "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunResult r = limited(feed + c.mode + " /dev/stdin", s.dir.path());
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

TEST(Wq1dumpStreams, DevZeroIsADamagedFileInEveryMode) {
  ScratchDir dir;
  for (const char* mode : {"", "--records", "--csv", "--check"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args;
    if (*mode != '\0') args.emplace_back(mode);
    args.emplace_back("/dev/zero");
    const RunResult r = run_program(wq1dump(args), dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("wq1dump: /dev/zero: BOF record has a body of 0 bytes, not 2 at byte 0\n", r.err);
  }
}

// `text` without its last `n` lines.
std::string without_last_lines(const std::string& text, int n) {
  std::size_t end = text.size();
  while (n-- > 0 && end >= 2) end = text.rfind('\n', end - 2) + 1;
  return text.substr(0, end);
}

// A FIFO written in two parts, the second after a pause: wq1dump waits for each.
TEST(Wq1dumpStreams, AFifoIsReadAsItIsWritten) {
  Sheet s;
  make_sheet(s);
  if (HasFatalFailure()) return;
  const fs::path fifo = s.dir.path() / "f.wq1";
  const std::string cut = s.bytes.substr(0, s.bytes.size() - 6);  // inside END
  const struct {
    const char* name;
    const char* mode;
    const std::string* bytes;
    int status;
    std::string out, err;
  } cases[] = {
      {"rows", "", &s.bytes, 0, s.rows, ""},
      {"CSV", "--csv", &s.bytes, 0, s.csv, ""},
      {"records", "--records", &s.bytes, 0, s.records, ""},
      {"check", "--check", &s.bytes, 0, "", ""},
      {"damaged rows: nothing shown", "", &cut, 1, "", "@wq1dump: f.wq1: "},
      // A stream cannot be read twice: the records before the damage are already out.
      {"damaged records", "--records", &cut, 1, without_last_lines(s.records, 2),
       "@wq1dump: f.wq1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::thread writer([&] {
      // Waits for the reader to open its end, for ten seconds at most, so that a reader
      // that never comes cannot hang the test.
      int fd = -1;
      for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd < 0) return;
      (void)::fcntl(fd, F_SETFL, 0);  // writes that wait for room, as a writer's do
      const std::string& b = *c.bytes;
      const std::size_t half = b.size() / 2;
      (void)!::write(fd, b.data(), half);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      (void)!::write(fd, b.data() + half, b.size() - half);
      ::close(fd);
    });
    std::vector<std::string> args;
    if (*c.mode != '\0') args.emplace_back(c.mode);
    args.emplace_back("f.wq1");
    const RunResult r = run_program(wq1dump(args), s.dir.path());
    writer.join();
    fs::remove(fifo);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    if (c.err.starts_with("@")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(1))) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(" at byte ")) << r.err;
    } else {
      EXPECT_EQ(c.err, r.err);
    }
  }
}

// The whole sheet, 256 columns by 8192 rows of cells, held for the rows: more than 64 MiB.
TEST(Wq1dumpMemory, TooLittleMemoryIsTheOutOfMemoryStop) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit here allows";
#endif
  std::string file("\x00\x00\x02\x00\x20\x51", 6);
  file.reserve(6 + 256u * 8192u * 11u + 8);
  for (unsigned row = 0; row < 8192; ++row) {
    for (unsigned col = 0; col < 256; ++col) {
      const char cell[] = {0x0D,
                           0x00,
                           0x07,
                           0x00,
                           static_cast<char>(0xFF),
                           static_cast<char>(col),
                           0,
                           static_cast<char>(row & 0xFFu),
                           static_cast<char>(row >> 8u),
                           0x01,
                           0x00};
      file.append(cell, sizeof cell);
    }
  }
  file.append("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  ScratchDir dir;
  write_file(dir.path() / "full.wq1", file);
  for (const char* mode : {"", "--csv"}) {
    SCOPED_TRACE(mode);
    const RunResult r = limited("exec \"$0\" " + std::string(mode) + " full.wq1", dir.path());
    EXPECT_EQ(0, r.term_signal);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("wq1dump: out of memory\n", r.err);
  }
  // The records and the check keep none of it.
  for (const char* mode : {"--records", "--check"}) {
    SCOPED_TRACE(mode);
    const RunResult r =
        limited("exec \"$0\" " + std::string(mode) + " full.wq1 >/dev/null", dir.path());
    EXPECT_EQ(std::string(mode) == "--check" ? 1 : 0, r.status) << r.err;
  }
}

// Every address-space limit from one the program cannot even be loaded under to one it
// runs under: a complete answer or the out-of-memory stop, never an abort. Just above
// the loader's limit the runtime has too little memory to make even the exception that
// says memory ran out, in a band some tens of KiB wide, so the limits are close; the
// sweep ends once the limits are well above it.
TEST(Wq1dumpMemory, EveryLimitEndsInAnAnswerOrTheStop) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  Sheet s;
  make_sheet(s);
  if (HasFatalFailure()) return;
  for (const auto& [mode, out] : {std::pair{"", &s.rows}, {"--records", &s.records}}) {
    SCOPED_TRACE(mode);
    int stops = 0, answers = 0;
    for (int kib = 3000; kib <= 12000 && answers < 50; kib += 10) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      const RunResult r = run_program(
          {"sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" " + mode + " s.wq1",
           WQ1DUMP_BINARY},
          s.dir.path());
      ASSERT_EQ(0, r.term_signal) << r.err;
      if (r.status == 127) continue;  // the loader's own failure: wq1dump never ran
      if (r.status == 0) {
        ++answers;
        ASSERT_EQ(*out, r.out);
      } else {
        ++stops;
        ASSERT_EQ(1, r.status) << r.err;
        ASSERT_EQ("wq1dump: out of memory\n", r.err);
      }
    }
    EXPECT_GT(stops, 0) << "no limit was tight enough to stop it";
    EXPECT_GT(answers, 0) << "no limit was loose enough to let it answer";
  }
}

}  // namespace
}  // namespace keldy::testing
