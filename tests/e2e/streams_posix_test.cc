// Texts that are streams: a pipe, standard input, a FIFO fed by another process, a file
// of /proc. Each is copied once into the work directory and converted from the copy as a
// regular file is; an endless one stops at the disk-space check, and a copy that cannot
// be written, or a run interrupted while it copies, leaves nothing behind. Also the
// text's one descriptor and the worksheet's held directory, which a link or a directory
// changed during the run cannot lead astray.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/hostile_support.h"
#include "e2e/run_binary.h"
#include "support/texts.h"
#include "support/tmpfs.h"

namespace keldy::testing {
namespace {
using texts::kTerminated;
namespace fs = std::filesystem;

const std::string kText =
    "Sales report\n\nitem qty price\napple 12 0.50\npear 7\nplum -3 1.25 N/A\n";

// A run's standard output without its two lines of times.
std::string without_times(const std::string& out) {
  std::string s = out;
  for (int i = 0; i < 2 && !s.empty(); ++i) {
    const std::size_t end = s.size() - 1, at = s.rfind('\n', end - 1);
    s.resize(at == std::string::npos ? 0 : at + 1);
  }
  return s;
}

// Every path under `dir`, relative to it, sorted; symbolic links are not followed.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The copy of a streamed text in the work directory of `dir`, once it holds a byte.
bool copy_begun(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.path().filename().string().starts_with(".keldy-")) continue;
    const fs::path copy = e.path() / "text.copy";
    if (fs::exists(copy, ec) && fs::file_size(copy, ec) > 0 && !ec) return true;
  }
  return false;
}

bool has_entry_starting(const fs::path& dir, const std::string& prefix) {
  for (const std::string& name : entries(dir))
    if (name.starts_with(prefix)) return true;
  return false;
}

// Another process's end of a FIFO: opens it for writing once keldy opens it for
// reading, runs `before` (which may wait on the run), writes `bytes`, and keeps it open
// until released, so that the run reads on for as long as the test wants.
class FifoWriter {
 public:
  FifoWriter(fs::path fifo, std::string bytes, std::function<void()> before = {})
      : thread_(
            [this, fifo = std::move(fifo), bytes = std::move(bytes), before = std::move(before)] {
              int fd = -1;
              // Without a reader the open fails at once; the test's end releases the loop.
              while (!released_ && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (fd < 0) return;
              (void)::fcntl(fd, F_SETFL, 0);  // blocking writes from here
              if (before) before();
              for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;  // the reader is gone
                at += static_cast<std::size_t>(n);
              }
              while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              (void)::close(fd);  // a pipe end: nothing to lose
            }) {}
  ~FifoWriter() { release(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  void release() {
    released_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> released_{false};
  std::thread thread_;
};

std::string why_no_tmpfs() {
  ScratchDir probe;
  return Tmpfs::why_not(probe.path());
}

struct Kind {
  const char* name;
  std::string shell;  ///< run by bash in the directory, $0 the keldy binary, the text in t.txt
};

// Each kind of stream gives the worksheet, standard output and standard error that the
// same bytes in a regular file give.
TEST(Streams, EachKindConvertsAsTheSameBytesInAFile) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string version = read_file("/proc/version");
  const Kind kinds[] = {
      {"a pipe as -", "cat t.txt | exec \"$0\" - s.wq1"},
      {"/dev/stdin, a regular file", "exec \"$0\" /dev/stdin s.wq1 <t.txt"},
      {"/dev/stdin, a pipe", "cat t.txt | exec \"$0\" /dev/stdin s.wq1"},
      {"<(cat t.txt)", "exec \"$0\" <(cat t.txt) s.wq1"},
      {"a FIFO fed by another process", "mkfifo f && { cat t.txt >f & } && exec \"$0\" f s.wq1"},
      {"/proc/version", "exec \"$0\" /proc/version s.wq1"},
  };
  for (const std::string& text : {kText, disk_table()}) {
    for (const Kind& k : kinds) {
      const bool proc = std::string(k.name) == "/proc/version";
      if (proc && text != kText) continue;
      SCOPED_TRACE(std::string(k.name) + (text == kText ? ", in memory" : ", on disk"));
      ScratchDir dir;
      write_file(dir.path() / "t.txt", proc ? version : text);
      const RunResult file = run_keldy({"t.txt", "file.wq1"}, dir.path());
      ASSERT_EQ(file.status, 0) << file.err;
      const auto before = entries(dir.path());

      const RunResult r =
          run_program({"bash", "-c", k.shell, std::string(KELDY_BINARY)}, dir.path());

      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, file.err);
      EXPECT_EQ(without_times(r.out), without_times(file.out));
      EXPECT_EQ(read_file(dir.path() / "s.wq1"), read_file(dir.path() / "file.wq1"));
      std::vector<std::string> left = before;
      left.push_back("s.wq1");
      if (std::string(k.name).find("FIFO") != std::string::npos) left.push_back("f");
      std::sort(left.begin(), left.end());
      EXPECT_EQ(entries(dir.path()), left) << "the work directory or the copy is left";
    }
  }
}

// Standard input is examined as any text is: the worksheet itself on standard input is
// the same-file case, a directory there is no text, and a closed one none either,
// although /dev/null holds its place.
TEST(Streams, StandardInputThatIsTheWorksheetADirectoryOrClosedIsRefused) {
  const struct {
    const char* shell;
    std::string err;
  } cases[] = {
      {"exec \"$0\" - t.txt <t.txt",
       "Output file t.txt is the input file:  function pre_flight\n" + kTerminated},
      {"exec \"$0\" /dev/stdin t.txt <t.txt",
       "Output file t.txt is the input file:  function pre_flight\n" + kTerminated},
      {"exec \"$0\" - s.wq1 <d",
       "Input file - is not a regular file:  function pre_flight\n" + kTerminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    ScratchDir dir;
    write_file(dir.path() / "t.txt", kText);
    fs::create_directory(dir.path() / "d");
    const auto before = tree(dir.path());
    const RunResult r = run_program({"bash", "-c", c.shell, std::string(KELDY_BINARY)}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.path() / "t.txt"), kText);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// A file of /proc reports size 0 and gives new bytes at each reading: one copy, read
// twice, gives one row a line.
TEST(Streams, ProcMeminfoConvertsOneRowALine) {
  ScratchDir dir;
  const RunResult r = run_keldy({"/proc/meminfo", "m.wq1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.wq1"});
  const worksheet::Sheet sheet = decoded(dir.path() / "m.wq1");
  const std::string now = read_file("/proc/meminfo");
  EXPECT_EQ(sheet.end_row, std::count(now.begin(), now.end(), '\n'));  // the empty last row
  const auto cells = by_place(sheet);
  ASSERT_TRUE(cells.count({0, 0}));
  EXPECT_EQ(std::get<5>(cells.at({0, 0})), "MemTotal:");
  ASSERT_TRUE(cells.count({0, 1}));
  EXPECT_EQ(std::get<5>(cells.at({0, 1})), "MemFree:");
}

TEST(Streams, TwentyMegabytesConvert) {
  std::string text;
  for (int line = 0; text.size() < (20u << 20); ++line)
    text += std::to_string(line) + " label" + std::to_string(line % 97) + " 3.25 -7\n";
  ScratchDir dir;
  write_file(dir.path() / "t.txt", text);
  const RunResult file = run_keldy({"t.txt", "file.wq1"}, dir.path());
  ASSERT_EQ(file.status, 0) << file.err;
  RunOptions piped;
  piped.stdin_bytes = text;
  const RunResult r = run_keldy({"-", "s.wq1"}, dir.path(), piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, file.err);
  EXPECT_EQ(without_times(r.out), without_times(file.out));
  EXPECT_TRUE(read_file(dir.path() / "s.wq1") == read_file(dir.path() / "file.wq1"));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file.wq1", "s.wq1", "t.txt"}));
}

// A stream that never ends stops at the disk-space check: five times the bytes copied
// over the free space measured before the copy; the message names six times the count
// at which a file of those bytes is first refused, and the worksheet's directory.
TEST(Streams, AnEndlessStreamStopsAtTheDiskSpaceCheck) {
  if (const std::string why = why_no_tmpfs(); !why.empty()) GTEST_SKIP() << why;
  ::signal(SIGPIPE, SIG_IGN);
  const Kind kinds[] = {
      {"yes | keldy -", "yes | exec \"$0\" - \"$1\""},
      {"/dev/zero", "exec \"$0\" /dev/zero \"$1\""},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    Tmpfs small(dir.path() / "small", "size=256k,mode=0755");
    write_file(small.path() / "y.wq1", kOldSheet);
    const std::uint64_t free = small.free_bytes();
    const auto before = tree(dir.path());

    const RunResult r = run_program(
        {"bash", "-c", k.shell, std::string(KELDY_BINARY), (small.path() / "y.wq1").string()},
        dir.path());

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Insufficient Disk Space on Drive " + small.path().string() + ".\n" +
                         "You need " + std::to_string(6 * (free / 5 + 1)) +
                         " bytes, and there are only " + std::to_string(free) + " bytes avail\n" +
                         "Please move/delete some files before running KELDY\n");
    EXPECT_EQ(read_file(small.path() / "y.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_EQ(small.free_bytes(), free);
  }
}

// The disk fills up after the free space was measured, under the copy: the write stop.
TEST(Streams, ADiskFilledUnderTheCopyStopsWithTheWriteStop) {
  if (const std::string why = why_no_tmpfs(); !why.empty()) GTEST_SKIP() << why;
  ::signal(SIGPIPE, SIG_IGN);
  ScratchDir dir;
  Tmpfs small(dir.path() / "small", "size=1m,mode=0755");
  write_file(small.path() / "f.wq1", kOldSheet);
  ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0600), 0);
  const auto before = tree(dir.path());
  const fs::path filler = dir.path() / "small" / "filler";
  FifoWriter writer(dir.path() / "f", kText + std::string(64 << 10, 'x'), [&] {
    // Once the copy is made and waits for bytes, nothing is left for it.
    while (!has_entry_starting(small.path(), ".keldy-"))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    (void)::close(fd);  // full on purpose
  });

  RunOptions deadline;
  deadline.signal = SIGKILL;
  deadline.signal_after = std::chrono::seconds(20);
  const RunResult r = run_keldy({"f", (small.path() / "f.wq1").string()}, dir.path(), deadline);
  writer.release();
  fs::remove(filler);

  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error writing input copy:  function spool (f: No space left on device)\n" +
                       kTerminated);
  EXPECT_EQ(read_file(small.path() / "f.wq1"), kOldSheet);
  EXPECT_EQ(tree(dir.path()), before);
}

// Standard input handed over in non-blocking mode, as some parents leave a shared pipe:
// the copy waits for the bytes as it does on a blocking pipe, and converts them.
TEST(Streams, ANonBlockingStandardInputIsWaitedFor) {
  ScratchDir dir;
  write_file(dir.path() / "t.txt", kText);
  ASSERT_EQ(run_keldy({"t.txt", "f.wq1"}, dir.path()).status, 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::dup2(ends[0], 0) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
    (void)::close(ends[0]);
    (void)::close(ends[1]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet < 0 || ::dup2(quiet, 1) < 0) ::_exit(127);
    ::execl(KELDY_BINARY, KELDY_BINARY, "-", "p.wq1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  (void)::close(ends[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the copy finds nothing yet
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(ends[1], kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  (void)::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir.path() / "p.wq1"), read_file(dir.path() / "f.wq1"));
}

// Interrupted while it copies, the run removes the copy and its work directory.
TEST(Streams, InterruptionDuringTheCopyLeavesNothing) {
  ::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    write_file(dir.path() / "i.wq1", kOldSheet);
    ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0600), 0);
    const auto before = tree(dir.path());
    FifoWriter writer(dir.path() / "f", kText);  // and then nothing, the FIFO kept open
    RunOptions interrupt;
    interrupt.signal = sig;
    interrupt.signal_when = [&] { return copy_begun(dir.path()); };

    const RunResult r = run_keldy({"f", "i.wq1"}, dir.path(), interrupt);
    writer.release();

    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() / "i.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// The text is opened once, in the pre-flight: a link swapped to /dev/zero during the
// run cannot make it read forever, nor read another text the second time.
TEST(Descriptors, ATextLinkSwappedDuringTheRunIsNotFollowed) {
  ScratchDir dir;
  const std::string& text = disk_table();
  write_file(dir.path() / "t.txt", text);
  fs::create_symlink("t.txt", dir.path() / "t.lnk");
  RunOptions swap;
  swap.signal_when = [&] {
    if (!has_entry_starting(dir.path(), ".keldy-")) return false;
    fs::remove(dir.path() / "t.lnk");
    fs::create_symlink("/dev/zero", dir.path() / "t.lnk");
    return true;
  };
  const RunResult r = run_keldy({"t.lnk", "t.wq1"}, dir.path(), swap);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::read_symlink(dir.path() / "t.lnk"), "/dev/zero") << "swapped too late to tell";
  EXPECT_EQ(by_place(decoded(dir.path() / "t.wq1")), by_place(reference(text)));
}

// The worksheet's directory is held from the pre-flight on: moved during the run, it
// still gets the worksheet and keeps nothing else; and a temporary worksheet removed
// by another process is named in a warning, not passed over.
TEST(HeldDirectory, AMovedDirectoryGetsTheWorksheetAndAFileGoneIsAWarning) {
  // Large enough that the test acts long before the run ends.
  const std::string text = table(8000, 40);
  {
    SCOPED_TRACE("the directory moved");
    ScratchDir dir;
    write_file(dir.path() / "t.txt", text);
    fs::create_directory(dir.path() / "out");
    RunOptions move;
    move.signal_when = [&] {
      if (!has_entry_starting(dir.path() / "out", ".keldy-")) return false;
      fs::rename(dir.path() / "out", dir.path() / "moved");
      return true;
    };
    const RunResult r = run_keldy({"t.txt", "out/t.wq1"}, dir.path(), move);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, texts::kDiskAccess);
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << "moved too late to tell";
    EXPECT_EQ(entries(dir.path() / "moved"), std::vector<std::string>{"t.wq1"});
    if (fs::exists(dir.path() / "moved" / "t.wq1")) {
      EXPECT_EQ(by_place(decoded(dir.path() / "moved" / "t.wq1")), by_place(reference(text)));
    }
  }
  {
    SCOPED_TRACE("the temporary worksheet removed");
    ScratchDir dir;
    write_file(dir.path() / "t.txt", text);
    std::string removed;
    RunOptions remove;
    remove.signal_when = [&] {
      for (const std::string& name : entries(dir.path()))
        if (name.starts_with(".t.wq1.keldy-")) {
          fs::remove(dir.path() / name);
          removed = name;
          return true;
        }
      return false;
    };
    const RunResult r = run_keldy({"t.txt", "t.wq1"}, dir.path(), remove);
    ASSERT_FALSE(removed.empty()) << "the run ended before the test could act";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, texts::kDiskAccess +
                         "Error renaming output file to t.wq1:  function main (No such file or "
                         "directory)\n" +
                         kTerminated + "Warning: could not remove " + removed +
                         " (No such file or directory)\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"t.txt"});
  }
}

}  // namespace
}  // namespace keldy::testing
