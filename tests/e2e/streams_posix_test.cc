// Texts that are streams: a pipe, standard input (a socket there too), a FIFO fed by
// another process, a file of /proc or /sys. Each is copied once into the work directory
// and converted from the copy as a regular file is; an endless one stops at the
// disk-space check, and a copy that cannot be written, or a run interrupted or killed
// while it copies, leaves no copy behind. What is no text: a block device, a socket by
// name, a path to a standard input that was closed. Also the
// text's one descriptor and the worksheet's held directory, which a link or a directory
// changed during the run cannot lead astray.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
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
              fd_ = fd;
              while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              fd_ = -1;
              (void)::close(fd);  // a pipe end: nothing to lose
            }) {}
  ~FifoWriter() { release(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  void release() {
    released_ = true;
    if (thread_.joinable()) thread_.join();
  }
  /// True once every byte is written and the reader has taken them all: the copy of a
  /// run that reads the FIFO is under way, and it waits for more.
  bool drained() const {
    const int fd = fd_;
    int unread = -1;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  }

 private:
  std::atomic<bool> released_{false};
  std::atomic<int> fd_{-1};
  std::thread thread_;
};

// Starts `keldy - <sheet>` in `dir` with the descriptor `in` as its standard input,
// standard output discarded; the caller closes its own copy of `in`.
pid_t start_reading(int in, const fs::path& dir, const char* sheet) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::dup2(in, 0) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet < 0 || ::dup2(quiet, 1) < 0) ::_exit(127);
  ::execl(KELDY_BINARY, KELDY_BINARY, "-", sheet, static_cast<char*>(nullptr));
  ::_exit(127);
}

// The exit status of the child `pid`, -1 when it did not exit.
int exit_status(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
// although /dev/null holds its place: not as `-`, nor by any name that leads to it.
TEST(Streams, StandardInputThatIsTheWorksheetADirectoryOrClosedIsRefused) {
  const std::string closed = "Error opening input file:  function pre_flight (";
  const std::string bad_descriptor = ": Bad file descriptor)\n" + kTerminated;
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
      {"exec \"$0\" - s.wq1 <&-", closed + "-" + bad_descriptor},
      {"exec \"$0\" /dev/stdin s.wq1 <&-", closed + "/dev/stdin" + bad_descriptor},
      {"exec \"$0\" /dev/fd/0 s.wq1 <&-", closed + "/dev/fd/0" + bad_descriptor},
      {"exec \"$0\" /proc/self/fd/0 s.wq1 <&-", closed + "/proc/self/fd/0" + bad_descriptor},
      {"exec \"$0\" in s.wq1 <&-",
       closed + "in" + bad_descriptor},  // a link of the user's to /dev/stdin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    ScratchDir dir;
    write_file(dir.path() / "t.txt", kText);
    write_file(dir.path() / "s.wq1", kOldSheet);
    fs::create_directory(dir.path() / "d");
    fs::create_symlink("/dev/stdin", dir.path() / "in");
    const auto before = tree(dir.path());
    const RunResult r = run_program({"bash", "-c", c.shell, std::string(KELDY_BINARY)}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.path() / "t.txt"), kText);
    EXPECT_EQ(read_file(dir.path() / "s.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// /dev/null named as itself is the empty text, also when standard input was closed and
// holds a /dev/null of keldy's.
TEST(Streams, DevNullByNameIsTheEmptyTextWithStandardInputClosed) {
  ScratchDir dir;
  write_file(dir.path() / "e.txt", "");
  const RunResult file = run_keldy({"e.txt", "e.wq1"}, dir.path());
  ASSERT_EQ(file.status, 0) << file.err;
  for (const char* shell : {"exec \"$0\" /dev/null n.wq1 <&-", "exec \"$0\" /dev/null n.wq1"}) {
    SCOPED_TRACE(shell);
    const RunResult r = run_program({"bash", "-c", shell, std::string(KELDY_BINARY)}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, file.err);
    EXPECT_EQ(read_file(dir.path() / "n.wq1"), read_file(dir.path() / "e.wq1"));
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

// A file of /sys reports a size of a page whatever it holds, and the loopback's
// counter of received bytes changes with every packet: under steady traffic it is read
// once, as a stream, and each of twenty runs converts the value it read.
TEST(Streams, AChangingSysFileConvertsEveryTime) {
  const fs::path counter = "/sys/class/net/lo/statistics/rx_bytes";
  if (!fs::exists(counter)) GTEST_SKIP() << counter << " is not there";
  struct Traffic {  // packets to the loopback until the test ends, however it ends
    std::atomic<bool> done{false};
    std::thread thread{[this] {
      const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9);  // discard: no one need listen
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const char packet[64] = {};
      while (s >= 0 && !done)
        (void)::sendto(s, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);   // a refusal now and then changes nothing
      if (s >= 0) (void)::close(s);  // a socket: nothing to lose
    }};
    ~Traffic() {
      done = true;
      thread.join();
    }
  } traffic;
  const auto value = [&] { return std::stod(read_file(counter)); };
  ScratchDir dir;
  // What a file of one such value says on standard error.
  write_file(dir.path() / "v.txt", read_file(counter));
  const RunResult file = run_keldy({"-q", "v.txt", "v.wq1"}, dir.path());
  ASSERT_EQ(file.status, 0) << file.err;
  int moved = 0;  // runs during which the counter changed
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const double before = value();
    const RunResult r = run_keldy({"-q", counter.string(), "c.wq1"}, dir.path());
    const double after = value();
    moved += before < after;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, file.err);
    const auto cells = by_place(decoded(dir.path() / "c.wq1"));
    ASSERT_TRUE(cells.count({0, 0}));
    const auto& [column, row, kind, integer, number, text] = cells.at({0, 0});
    const double read = kind == static_cast<int>(worksheet::CellKind::Integer) ? integer : number;
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
  }
  // A busy machine may leave the sender without a turn during a run, now and then.
  EXPECT_GE(moved, 10) << "the counter stood still: the runs show little";
}

// A block device is a disk, never a text: refused on standard input as by name (an
// unbound loop device, which reads as empty, so that a run that took it would convert
// nothing rather than a disk).
TEST(Streams, ABlockDeviceIsNoTextOnStandardInputNorByName) {
  ScratchDir dir;
  if (::mknod((dir.path() / "disk").c_str(), S_IFBLK | 0600, makedev(7, 7)) != 0)
    GTEST_SKIP() << "no block device can be made here: " << std::strerror(errno);
  const int probe = ::open((dir.path() / "disk").c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "the block device does not open: " << std::strerror(errno);
  (void)::close(probe);  // only opened
  write_file(dir.path() / "s.wq1", kOldSheet);
  const auto before = tree(dir.path());
  const struct {
    const char* shell;
    std::string err;
  } cases[] = {
      {"exec \"$0\" - s.wq1 <disk",
       "Input file - is not a regular file:  function pre_flight\n" + kTerminated},
      {"exec \"$0\" disk s.wq1",
       "Input file disk is not a regular file:  function pre_flight\n" + kTerminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    const RunResult r = run_program({"bash", "-c", c.shell, std::string(KELDY_BINARY)}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.path() / "s.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// A socket handed over as standard input, as a parent's socket pair is, is a stream
// like a pipe; a socket by name cannot be opened as a file, and the system says why.
TEST(Streams, ASocketIsAStreamOnStandardInputAndRefusedByName) {
  ::signal(SIGPIPE, SIG_IGN);
  ScratchDir dir;
  write_file(dir.path() / "t.txt", kText);
  ASSERT_EQ(run_keldy({"t.txt", "f.wq1"}, dir.path()).status, 0);
  {
    SCOPED_TRACE("a socket pair on standard input");
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pid_t child = start_reading(ends[1], dir.path(), "p.wq1");
    (void)::close(ends[1]);
    EXPECT_EQ(::write(ends[0], kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
    (void)::close(ends[0]);  // the end of the stream
    EXPECT_EQ(exit_status(child), 0);
    EXPECT_EQ(read_file(dir.path() / "p.wq1"), read_file(dir.path() / "f.wq1"));
  }
  {
    SCOPED_TRACE("a socket by name");
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "sock").string();
    ASSERT_LT(path.size(), sizeof at.sun_path);
    std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    write_file(dir.path() / "s.wq1", kOldSheet);
    const RunResult r = run_keldy({"sock", "s.wq1"}, dir.path());
    (void)::close(s);  // a socket: nothing to lose
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error opening input file:  function pre_flight (sock: No such device or address)\n" +
                  kTerminated);
    EXPECT_EQ(read_file(dir.path() / "s.wq1"), kOldSheet);
  }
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
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  const pid_t child = start_reading(ends[0], dir.path(), "p.wq1");
  (void)::close(ends[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the copy finds nothing yet
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(ends[1], kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  (void)::close(ends[1]);
  EXPECT_EQ(exit_status(child), 0);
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
    interrupt.signal_when = [&] { return writer.drained(); };

    const RunResult r = run_keldy({"f", "i.wq1"}, dir.path(), interrupt);
    writer.release();

    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() / "i.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// SIGKILL, and signals 32 and 33, which the C library keeps for itself and lets no
// program catch, end the run at once in the middle of a stream's copy. The copy has no
// name, so it goes with the process: the work directory is left, and empty.
TEST(Streams, KilledDuringTheCopyLeavesNoCopy) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string bytes;
  while (bytes.size() < (2u << 20)) bytes += kText;
  for (int sig : {SIGKILL, 32, 33}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    write_file(dir.path() / "i.wq1", kOldSheet);
    ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0600), 0);
    FifoWriter writer(dir.path() / "f", bytes);  // then nothing, the FIFO kept open
    RunOptions kill;
    kill.signal = sig;
    kill.signal_when = [&] { return writer.drained(); };

    const RunResult r = run_keldy({"f", "i.wq1"}, dir.path(), kill);
    writer.release();

    EXPECT_EQ(r.term_signal, sig) << r.err;
    EXPECT_EQ(read_file(dir.path() / "i.wq1"), kOldSheet);
    const std::vector<std::string> left = tree(dir.path());
    EXPECT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
    if (left.size() == 3) {
      EXPECT_TRUE(left[0].starts_with(".keldy-")) << left[0];
      EXPECT_TRUE(fs::is_directory(dir.path() / left[0]));
      EXPECT_EQ(left[1], "f");
      EXPECT_EQ(left[2], "i.wq1");
    }
  }
}

// The text is opened once, in the pre-flight: a link swapped to /dev/zero during the
// run cannot make it read forever, nor read another text the second time. The work
// directory appears once the text is read; the table is large enough that the run
// still makes its cells when the link is swapped.
TEST(Descriptors, ATextLinkSwappedDuringTheRunIsNotFollowed) {
  ScratchDir dir;
  const std::string text = table(8191, 60);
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
