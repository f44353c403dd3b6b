// Faults around the built keldy.exe: paths that cannot work, the same file under other
// names, a text larger than the drive's free space, names beyond ASCII, and Ctrl-C,
// Ctrl-Break and a closing console. A run that stops says what failed on standard error,
// ends with status 1 (STATUS_CONTROL_C_EXIT when interrupted), leaves a worksheet that
// was at its path exactly as it was, and leaves every directory as it found it. The
// faults that only Linux can stage here are listed first, skipped, with the reason.
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"
#include "support/texts.h"

namespace keldy::testing {
namespace {
using texts::kDiskAccess;
using texts::kTerminated;

namespace fs = std::filesystem;

const std::string kOldSheet = "an earlier worksheet, kept byte for byte\n";
constexpr int kInterrupted = static_cast<int>(0xC000013A);  // STATUS_CONTROL_C_EXIT

TEST(FullDisk, WhileWritingColumnFiles) {
  GTEST_SKIP() << "a full disk is staged on a small tmpfs, which only Linux mounts; the "
                  "WineFullDisk test stages one for keldy.exe from the Linux side";
}
TEST(FullDisk, WhileWritingWorksheet) {
  GTEST_SKIP() << "a full disk is staged on a small tmpfs, which only Linux mounts; the "
                  "WineFullDisk test stages one for keldy.exe from the Linux side";
}
TEST(FullDisk, StandardOutputThatFailsOnceGivesTheReasonOfTheFailure) {
  GTEST_SKIP() << "a full disk is staged on a small tmpfs, which only Linux mounts";
}
TEST(FileSizeLimit, StopsTheStageThatHitsIt) {
  GTEST_SKIP() << "Windows has no file size limit (RLIMIT_FSIZE) for a process";
}
TEST(Replacement, KeepsTheModeOfTheOldWorksheetAndGivesANewOneTheUmasks) {
  GTEST_SKIP() << "Windows files have no mode bits and processes no umask";
}
TEST(Endings, TheStatusAlwaysTellsWhetherTheWorksheetWasWritten) {
  GTEST_SKIP() << "staged with bash, ulimit, /dev/full and SIGPIPE, all POSIX";
}

// Every path under `dir`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

void expect_stop(const RunResult& r, const std::string& out, const std::string& err) {
  EXPECT_EQ(r.term_signal, 0) << "ended by the test after its deadline";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
}

TEST(Refusal, PathsThatCannotWork) {
  const std::string text_bytes = "a b\nc d\n";
  const std::string create_failed = "Error opening output file:  function: build1 (";
  auto not_regular_text = [&](const std::string& name) {
    return "Input file " + name + " is not a regular file:  function pre_flight\n" + kTerminated;
  };
  auto is_the_text = [&](const std::string& name) {
    return "Output file " + name + " is the input file:  function pre_flight\n" + kTerminated;
  };
  auto not_regular_sheet = [&](const std::string& name) {
    return "Output file " + name + " is not a regular file:  function pre_flight\n" + kTerminated;
  };
  struct Case {
    const char* name;
    void (*setup)(const fs::path& dir);
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {"text is a directory",
       [](const fs::path& d) { fs::create_directory(d / "in.d"); },
       {"in.d", "table.wq1"},
       "",
       not_regular_text("in.d")},
      // Devices: read twice, they would not give the same words.
      {"text is NUL", nullptr, {"NUL", "table.wq1"}, "", not_regular_text("NUL")},
      {"text is nul.txt, which is NUL too",
       nullptr,
       {"nul.txt", "table.wq1"},
       "",
       not_regular_text("nul.txt")},
      {"same path twice", nullptr, {"table.txt", "table.txt"}, "", is_the_text("table.txt")},
      {"same file in other letters",
       nullptr,
       {"table.txt", "TABLE.TXT"},
       "",
       is_the_text("TABLE.TXT")},
      {"same file through the other slash",
       nullptr,
       {"table.txt", ".\\table.txt"},
       "",
       is_the_text(".\\table.txt")},
      {"worksheet is a hard link to the text",
       [](const fs::path& d) { fs::create_hard_link(d / "table.txt", d / "hard.txt"); },
       {"table.txt", "hard.txt"},
       "",
       is_the_text("hard.txt")},
      // Replaced by a file, a device would be gone; written to, it would swallow the cells.
      {"worksheet is NUL", nullptr, {"table.txt", "NUL"}, "", not_regular_sheet("NUL")},
      {"worksheet is CON", nullptr, {"table.txt", "CON"}, "", not_regular_sheet("CON")},
      {"worksheet is a directory",
       [](const fs::path& d) { fs::create_directory(d / "sheet.d"); },
       {"table.txt", "sheet.d"},
       "",
       create_failed + "sheet.d: Is a directory)\n" + kTerminated},
      {"worksheet in a missing directory",
       nullptr,
       {"table.txt", "missing\\table.wq1"},
       "",
       create_failed + "missing\\table.wq1: No such file or directory)\n" + kTerminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.path() / "table.txt", text_bytes);
    write_file(dir.path() / "table.wq1", kOldSheet);
    if (c.setup) c.setup(dir.path());
    const auto before = tree(dir.path());

    // A run that hangs is ended after ten seconds and fails the case.
    RunOptions deadline;
    deadline.signal = SIGTERM;
    deadline.signal_after = std::chrono::seconds(10);
    const RunResult r = run_keldy(c.args, dir.path(), deadline);

    expect_stop(r, c.out, c.err);
    EXPECT_EQ(read_file(dir.path() / "table.txt"), text_bytes);
    EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
    EXPECT_EQ(tree(dir.path()), before);
  }
}

// A pipe reads once: as the text, which is read twice, it is refused before any file
// is made.
TEST(Refusal, APipeAsText) {
  ScratchDir dir;
  write_file(dir.path() / "table.wq1", kOldSheet);
  const std::wstring name = L"\\\\.\\pipe\\keldy-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string text = fs::path(name).string();

  const RunResult r = run_keldy({text, "table.wq1"}, dir.path());
  CloseHandle(pipe);

  expect_stop(
      r, "", "Input file " + text + " is not a regular file:  function pre_flight\n" + kTerminated);
  EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"table.wq1"});
}

// The drive as DOS numbered it, and free space in 64 bits: a sparse text of a fifth of
// the free space and a little more asks for more than there is, whatever the disk.
TEST(DiskSpace, NamesTheDriveByItsNumber) {
  ScratchDir dir;
  ULARGE_INTEGER for_user{}, total{}, all_free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.path().wstring().c_str(), &for_user, &total, &all_free));
  // Larger than all the free space, so that the check refuses it however much other
  // programs free meanwhile; a sparse file takes none of it.
  const std::uint64_t size = for_user.QuadPart + (1u << 20);
  {
    HANDLE h = CreateFileW((dir.path() / "huge.txt").wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD unused = 0;
    const bool sparse =
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!sparse || !sized) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
  }
  const std::string path = dir.path().string();
  ASSERT_GE(path.size(), 2u);
  ASSERT_EQ(path[1], ':') << "the temporary directory is on a drive with a letter";
  const int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;

  const RunResult r = run_keldy({"huge.txt", "huge.wq1"}, dir.path());

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::regex message("Insufficient Disk Space on Drive " + std::to_string(drive) +
                           "\\.\nYou need " + std::to_string(6 * size) +
                           " bytes, and there are only [0-9]+ bytes avail\n"
                           "Please move/delete some files before running KELDY\n");
  EXPECT_TRUE(std::regex_match(r.err, message)) << r.err;
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"huge.txt"});
}

// Names beyond ASCII come through the wide-character calls whole, in both directions.
TEST(Names, BeyondAsciiConvertAsAnyOther) {
  ScratchDir dir;
  const std::string table = "12 ab 3.5\nx y\n";
  const fs::path text = dir.path() / fs::path(L"donn\u00e9es \u4e2d.txt");
  const fs::path sheet = dir.path() / fs::path(L"\u0442\u0430\u0431\u043b\u0438\u0446\u0430.wq1");
  write_file(text, table);
  write_file(dir.path() / "plain.txt", table);
  const auto utf8 = [](const fs::path& p) {
    const std::u8string s = p.filename().u8string();
    return std::string(s.begin(), s.end());
  };

  const RunResult plain = run_keldy({"plain.txt", "plain.wq1"}, dir.path());
  const RunResult r = run_keldy({utf8(text), utf8(sheet)}, dir.path());

  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, plain.err);
  ASSERT_TRUE(fs::exists(sheet));
  EXPECT_EQ(read_file(sheet), read_file(dir.path() / "plain.wq1"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);

  // A stop names the file as it was given.
  const RunResult same = run_keldy({utf8(text), utf8(text)}, dir.path());
  EXPECT_EQ(same.err, "Output file " + utf8(text) + " is the input file:  function pre_flight\n" +
                          kTerminated);
}

// A path of the \\?\ form reaches the file system as it stands, where a forward slash
// separates nothing: the work directory and the unfinished worksheet beside such a
// worksheet are made, filled and removed all the same, also for a stream's copy.
TEST(Names, TheVerbatimFormConvertsAsAnyOther) {
  ScratchDir dir;
  const std::string table = "12 ab 3.5\nx y\n";
  write_file(dir.path() / "plain.txt", table);
  const RunResult plain = run_keldy({"plain.txt", "plain.wq1"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string verbatim = "\\\\?\\" + fs::absolute(dir.path()).make_preferred().string();
  RunOptions piped;
  piped.stdin_bytes = table;
  const struct {
    const char* name;
    std::vector<std::string> args;
    RunOptions options;
  } cases[] = {
      {"a file", {verbatim + "\\plain.txt", verbatim + "\\file.wq1"}, {}},
      {"a stream", {"-", verbatim + "\\stream.wq1"}, piped},
      {"a directory with a slash", {"plain.txt", verbatim + "/slash.wq1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_keldy(c.args, dir.path(), c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(read_file(fs::path(c.args[1].substr(4))), read_file(dir.path() / "plain.wq1"));
  }
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"file.wq1", "plain.txt", "plain.wq1",
                                                        "slash.wq1", "stream.wq1"}));
}

// A conversion that runs long enough to be interrupted: 8191 lines of 250 words.
class Interruption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = std::make_unique<ScratchDir>();
    std::string text;
    for (int line = 0; line < 8191; ++line) {
      for (int word = 0; word < 250; ++word)
        text += (word % 3 == 0 ? "w" + std::to_string(word) : std::to_string(line * word % 99991)) +
                (word == 249 ? "\n" : " ");
    }
    write_file(text_path(), text);
  }
  static void TearDownTestSuite() { store_.reset(); }
  static fs::path text_path() { return store_->path() / "big.txt"; }

  static std::function<bool()> appears(const fs::path& dir, const std::string& prefix) {
    return [dir, prefix] {
      std::error_code ec;
      for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) return true;
      return false;
    };
  }

 private:
  static inline std::unique_ptr<ScratchDir> store_;
};

TEST_F(Interruption, CrashSignalsStayCrashes) {
  GTEST_SKIP() << "POSIX crash signals; keldy.exe installs no handler for Windows exceptions";
}
// The console's events: Ctrl-C, Ctrl-Break and the close of the console.
constexpr struct {
  int event;
  const char* name;
} kEvents[] = {{SIGINT, "Ctrl-C"}, {SIGBREAK, "Ctrl-Break"}, {kConsoleClosed, "console closed"}};

TEST_F(Interruption, ASignalOnceTheWorksheetIsInPlaceCannotFailTheRun) {
  for (const auto& e : kEvents) {
    SCOPED_TRACE(e.name);
    ScratchDir dir;
    RunOptions options;
    options.signal = e.event;
    options.signal_when = appears(dir.path(), "table.wq1");

    const RunResult r = run_keldy({text_path().string(), "table.wq1"}, dir.path(), options);
    ASSERT_EQ(r.signal_error, "") << e.name << " could not be delivered";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kDiskAccess);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"table.wq1"});
  }
}

TEST_F(Interruption, RemovesTheRunsFilesAndKeepsTheOldWorksheet) {
  // Sent once an entry of the directory starts with this: the work directory, during the
  // split, and the unfinished worksheet, in the cell pass.
  for (const char* when : {".keldy-", ".table.wq1.keldy-"}) {
    for (const auto& e : kEvents) {
      SCOPED_TRACE(std::string(e.name) + " once " + when + "* exists");
      ScratchDir dir;
      write_file(dir.path() / "table.wq1", kOldSheet);
      const auto before = tree(dir.path());
      RunOptions options;
      options.signal = e.event;
      options.signal_when = appears(dir.path(), when);

      const RunResult r = run_keldy({text_path().string(), "table.wq1"}, dir.path(), options);
      ASSERT_EQ(r.signal_error, "") << e.name << " could not be delivered";
      EXPECT_EQ(r.status, kInterrupted) << r.err;
      EXPECT_TRUE(kDiskAccess.starts_with(r.err)) << r.err;  // no other message
      EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
      EXPECT_EQ(tree(dir.path()), before);
    }
  }
}

// Ended by force while it copies a stream (TerminateProcess, as a task manager ends a
// program), the run has no say, but its copy goes all the same: Windows deletes it as
// its last handle closes. The work directory may be left, and nothing in it.
TEST_F(Interruption, EndedByForceDuringTheCopyLeavesNoCopy) {
  ScratchDir dir;
  write_file(dir.path() / "table.wq1", kOldSheet);
  RunOptions options;
  options.stdin_bytes = read_file(text_path());
  options.signal = SIGTERM;  // TerminateProcess
  options.signal_when = [&] {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir.path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (it->path().filename().string().starts_with(".keldy-") &&
          fs::exists(it->path() / "text.copy", ec))
        return true;
    return false;
  };

  const RunResult r = run_keldy({"-", "table.wq1"}, dir.path(), options);
  ASSERT_EQ(r.signal_error, "");
  EXPECT_EQ(r.term_signal, SIGTERM) << "the run ended before the copy was seen";
  EXPECT_EQ(read_file(dir.path() / "table.wq1"), kOldSheet);
  for (const std::string& name : tree(dir.path()))
    EXPECT_TRUE(name == "table.wq1" ||
                (name.starts_with(".keldy-") && name.find_first_of("/\\") == std::string::npos))
        << name;
}

}  // namespace
}  // namespace keldy::testing
