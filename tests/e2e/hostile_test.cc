// The built keldy against a world that moves under it and a user who tries to break
// it: a text that changes while it is read, odd links, little memory, few
// descriptors, hostile umasks, a worksheet the user may not write, clean-up that
// cannot finish. Whatever happens, the run either completes with a worksheet that
// decodes strictly, or stops with its message and leaves things as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/run_binary.h"
#include "support/texts.h"
#include "worksheet/decode.h"

namespace keldy::testing {
namespace {
using texts::kDiskAccess;
using texts::kTerminated;

namespace fs = std::filesystem;
using worksheet::Cell;
using worksheet::CellKind;

const std::string kOldSheet = "an earlier worksheet, kept byte for byte\n";
constexpr uid_t kNobody = 65534;

// `lines` lines of `words` words, each a number unique to its place, so that a word in
// the wrong cell shows.
std::string table(int lines, int words) {
  std::string text;
  for (int line = 0; line < lines; ++line)
    for (int word = 0; word < words; ++word)
      text += std::to_string(line * 1000 + word) + (word + 1 == words ? "\n" : " ");
  return text;
}

// Small enough for the in-memory split, and large enough for the disk-access split.
const std::string kInMemory = table(150, 8);
const std::string kDiskTable = table(4000, 12);

worksheet::Sheet decoded(const fs::path& p) {
  const std::string bytes = read_file(p);
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  EXPECT_TRUE(worksheet::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
      << p << ": " << err.what << " at " << err.offset;
  return sheet;
}

// A cell's place and content, comparable.
using CellKey = std::tuple<std::uint16_t, std::uint16_t, int, std::int16_t, double, std::string>;
std::map<std::pair<std::uint16_t, std::uint16_t>, CellKey> by_place(const worksheet::Sheet& s) {
  std::map<std::pair<std::uint16_t, std::uint16_t>, CellKey> out;
  for (const Cell& c : s.cells)
    out[{c.column, c.row}] = {c.column,  c.row,    static_cast<int>(c.kind),
                              c.integer, c.number, c.text};
  return out;
}

// The worksheet keldy makes of `text` when nothing disturbs it.
worksheet::Sheet reference(const std::string& text) {
  ScratchDir dir;
  write_file(dir.path() / "in.txt", text);
  const RunResult r = run_keldy({"in.txt", "out.wq1"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return decoded(dir.path() / "out.wq1");
}

// Empty when this process can run a program as the user nobody, else why not.
std::string why_not_as_nobody() {
  if (::geteuid() != 0) return "";  // already no root: the test's own user serves
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "running as nobody needs setpriv";
  return "";
}

// The keldy binary where the user nobody may run it. The build tree may lie under a
// directory that only root may enter (/root), so root's tests run a copy in a directory
// of its own, removed when the tests end.
class BinaryForNobody {
 public:
  BinaryForNobody() {
    if (::geteuid() != 0) return;
    std::string dir = (fs::temp_directory_path() / "keldy-binary-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    std::error_code ec;
    fs::permissions(dir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    const fs::path copy = dir_ / "keldy";
    if (!ec && fs::copy_file(KELDY_BINARY, copy, ec) && !ec) path_ = copy.string();
  }
  ~BinaryForNobody() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  BinaryForNobody(const BinaryForNobody&) = delete;
  BinaryForNobody& operator=(const BinaryForNobody&) = delete;
  const std::string& path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_ = KELDY_BINARY;
};

const std::string& binary_for_user() {
  static const BinaryForNobody binary;
  return binary.path();
}

// The arguments that run `shell` (with $0 the keldy binary and "$@" `args`) as a user
// that permission bits hold: nobody when the tests run as root.
std::vector<std::string> as_user(const std::string& shell, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const std::string& a : {std::string("sh"), std::string("-c"), shell, binary_for_user()})
    argv.push_back(a);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Hands a test directory over to the user of as_user().
void give_to_user(const fs::path& p) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
  }
}

// 1. A text that another process writes to while keldy reads it.

// Appends lines wider than the table's to `path` until the object goes, some ten
// thousand a second: the text grows all through a run, but not past a worksheet's rows.
class Appender {
 public:
  explicit Appender(fs::path path)
      : thread_([this, path = std::move(path)] {
          std::ofstream out(path, std::ios::binary | std::ios::app);
          while (!done_) {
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

// A text of some megabytes, so that its second reading is still going when the test
// changes it.
class ChangedText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { big_ = new std::string(table(8191, 100)); }
  static void TearDownTestSuite() {
    delete big_;
    big_ = nullptr;
  }
  static inline std::string* big_ = nullptr;
};

TEST_F(ChangedText, RewrittenOrCutShorterBetweenTheReadingsStops) {
  const struct {
    const char* name;
    void (*change)(const fs::path& text);
  } cases[] = {
      {"its last bytes rewritten in place",
       [](const fs::path& text) {
         const int fd = ::open(text.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const off_t at = static_cast<off_t>(fs::file_size(text)) - 4;
         ASSERT_EQ(::pwrite(fd, "777\n", 4, at), 4);
         ASSERT_EQ(::close(fd), 0);
       }},
      {"cut to half its length",
       [](const fs::path& text) { fs::resize_file(text, fs::file_size(text) / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path text = dir.path() / "big.txt";
    write_file(text, *big_);
    write_file(dir.path() / "out.wq1", kOldSheet);
    RunOptions once_split;  // the work directory marks the end of the first reading
    once_split.signal_when = [&] {
      for (const std::string& name : entries(dir.path()))
        if (name.starts_with(".keldy-")) {
          c.change(text);
          return true;
        }
      return false;
    };

    const RunResult r = run_keldy({"big.txt", "out.wq1"}, dir.path(), once_split);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, texts::kAnalyzing);
    EXPECT_TRUE(r.err.ends_with("Input file big.txt changed while it was read:  function split\n" +
                                kTerminated))
        << r.err;
    EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big.txt", "out.wq1"}));
  }
}

// 2, 3. Links as the system follows them.

TEST(Links, PathsThatCannotBeExaminedStopBeforeAnyWork) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    void (*setup)(const fs::path& dir);
    std::string sheet, reason;
  };
  const Case cases[] = {
      {"a loop of links",
       [](const fs::path& d) {
         fs::create_symlink("l2", d / "l1");
         fs::create_symlink("l1", d / "l2");
       },
       "l1", "Too many levels of symbolic links"},
      {"a link that leads nowhere",
       [](const fs::path& d) { fs::create_symlink("nothing.wq1", d / "dangling.wq1"); },
       "dangling.wq1", "No such file or directory"},
      // The path cannot be looked at, so it could be the text: here it is.
      {"a link to the text in a directory this user may not search",
       [](const fs::path& d) {
         fs::create_directory(d / "locked");
         fs::create_symlink("../table.txt", d / "locked" / "link.wq1");
         fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_write);
         give_to_user(d / "locked");
       },
       "locked/link.wq1", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    give_to_user(dir.path());
    write_file(dir.path() / "table.txt", "a b\nc d\n");
    c.setup(dir.path());
    const auto before = entries(dir.path());

    const RunResult r =
        run_program(as_user("exec \"$0\" \"$@\"", {"table.txt", c.sheet}), dir.path());

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot examine " + c.sheet + ":  function pre_flight (" + c.reason + ")\n" +
                         kTerminated);
    EXPECT_EQ(read_file(dir.path() / "table.txt"), "a b\nc d\n");
    EXPECT_EQ(entries(dir.path()), before);
  }
}

TEST(Links, ALinkToAWorksheetReplacesItsTargetAndStays) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "sheets");
  write_file(dir.path() / "table.txt", "a b\nc d\n");
  write_file(dir.path() / "sheets" / "real.wq1", kOldSheet);
  fs::create_symlink("sheets/real.wq1", dir.path() / "link.wq1");

  const RunResult r = run_keldy({"table.txt", "link.wq1"}, dir.path());

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.wq1"));
  EXPECT_EQ(decoded(dir.path() / "sheets" / "real.wq1").cells.size(), 5u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.wq1", "sheets", "table.txt"}));
  EXPECT_EQ(entries(dir.path() / "sheets"), std::vector<std::string>{"real.wq1"});
}

TEST(Links, TheSystemsProtectionOfStickyDirectoriesHolds) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  if (!(setting >> protected_symlinks) || protected_symlinks != 1)
    GTEST_SKIP() << "fs.protected_symlinks is not 1 on this machine";
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  // A link that nobody put into a world-writable sticky directory of root's: the system
  // refuses to follow it for anyone else, root included.
  ScratchDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  write_file(dir.path() / "table.txt", "a b\nc d\n");
  write_file(dir.path() / "precious", kOldSheet);
  const RunResult ln =
      run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s",
                   (dir.path() / "precious").string(), (shared / "trap.wq1").string()},
                  dir.path());
  ASSERT_EQ(ln.status, 0) << ln.err;

  const RunResult r = run_keldy({"table.txt", "shared/trap.wq1"}, dir.path());

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot examine shared/trap.wq1:  function pre_flight (Permission denied)\n" +
                       kTerminated);
  EXPECT_EQ(read_file(dir.path() / "precious"), kOldSheet);
}

// 5. No memory.

TEST(NoMemory, EveryLimitEndsInAWorksheetOrAStop) {
#ifdef KELDY_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  for (const std::string* text : {&kInMemory, &kDiskTable}) {
    SCOPED_TRACE(text == &kInMemory ? "in memory" : "disk access");
    const auto expected = by_place(reference(*text));
    int stops = 0, completed = 0;
    // From a limit under which the program cannot even be loaded to one it runs under.
    for (int kib = 3000; kib <= 12000; kib += 250) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      ScratchDir dir;
      write_file(dir.path() / "in.txt", *text);
      write_file(dir.path() / "out.wq1", kOldSheet);
      const RunResult r = run_program(
          {"sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" in.txt out.wq1",
           KELDY_BINARY},
          dir.path());
      EXPECT_EQ(r.term_signal, 0) << r.err;
      if (r.status == 127) {  // the loader's own failure: keldy never ran
        EXPECT_EQ(r.out, "") << r.err;
        continue;
      }
      if (r.status == 0) {
        ++completed;
        EXPECT_EQ(by_place(decoded(dir.path() / "out.wq1")), expected);
      } else {
        ++stops;
        EXPECT_EQ(r.status, 1);
        const auto at = r.err.rfind("Out of memory:  function ");
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n" + kTerminated)) << r.err;
        EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
      }
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
    }
    EXPECT_GT(stops, 0) << "no limit was tight enough to stop the run";
    EXPECT_GT(completed, 0) << "no limit was loose enough to let the run finish";
  }
}

// 6. Descriptors and umasks.

TEST(Descriptors, TooFewStopWithTheRealReasonAndInheritedOnesCount) {
  std::string wide;  // 31 columns: more column files than 64 descriptors less 40 leave
  for (int row = 0; row < 500; ++row) wide += table(1, 31);
  const struct {
    const char* name;
    std::string shell;
    const std::string* text;
    bool completes;
  } cases[] = {
      {"ulimit -n 4", "ulimit -n 4 && exec \"$0\" in.txt out.wq1", &kInMemory, false},
      {"ulimit -n 5, in memory", "ulimit -n 5 && exec \"$0\" in.txt out.wq1", &kInMemory, false},
      {"ulimit -n 5, disk access", "ulimit -n 5 && exec \"$0\" in.txt out.wq1", &kDiskTable, false},
      {"40 inherited descriptors and ulimit -n 64",
       "for fd in $(seq 10 49); do eval \"exec $fd</dev/null\"; done; "
       "ulimit -n 64 && exec \"$0\" in.txt out.wq1",
       &wide, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef KELDY_SANITIZE
    // The sanitizers' own runtime needs descriptors that these limits do not leave.
    if (!c.completes) continue;
#endif
    ScratchDir dir;
    write_file(dir.path() / "in.txt", *c.text);
    write_file(dir.path() / "out.wq1", kOldSheet);

    const RunResult r = run_program({"bash", "-c", c.shell, KELDY_BINARY}, dir.path());

    if (c.completes) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 500u * 31 + 1);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with(" (Too many open files)\n" + kTerminated)) << r.err;
      EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
  }
}

TEST(Umask, NoUmaskStopsTheRunOrLeavesItsFiles) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* umask : {"0400", "0200", "0700", "0777"}) {
    for (const std::string* text : {&kInMemory, &kDiskTable}) {
      SCOPED_TRACE(std::string("umask ") + umask + (text == &kInMemory ? ", in memory" : ", disk"));
      ScratchDir dir;
      give_to_user(dir.path());
      write_file(dir.path() / "in.txt", *text);

      const RunResult r = run_program(
          as_user(std::string("umask ") + umask + " && exec \"$0\" \"$@\"", {"in.txt", "out.wq1"}),
          dir.path());

      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
      struct stat st {};
      ASSERT_EQ(::stat((dir.path() / "out.wq1").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~std::stoul(umask, nullptr, 8));
      fs::permissions(dir.path() / "out.wq1", fs::perms::owner_read, fs::perm_options::add);
      EXPECT_EQ(by_place(decoded(dir.path() / "out.wq1")), by_place(reference(*text)));
    }
  }
}

// 7. A worksheet the user may not write.

TEST(ReadOnlyWorksheet, RefusedBeforeAnyWorkUnlessRootRuns) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  give_to_user(dir.path());
  write_file(dir.path() / "in.txt", "a b\nc d\n");
  write_file(dir.path() / "out.wq1", kOldSheet);
  fs::permissions(dir.path() / "out.wq1",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  give_to_user(dir.path() / "out.wq1");

  const RunResult r = run_program(as_user("exec \"$0\" \"$@\"", {"in.txt", "out.wq1"}), dir.path());

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error opening output file:  function: build1 (Permission denied)\n" + kTerminated);
  EXPECT_EQ(read_file(dir.path() / "out.wq1"), kOldSheet);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));

  if (::geteuid() != 0) return;
  const RunResult root = run_keldy({"in.txt", "out.wq1"}, dir.path());
  EXPECT_EQ(root.status, 0) << root.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "out.wq1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);  // the old worksheet's mode
  EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 5u);
}

// 6. Clean-up that cannot finish, or that a listing could not have done.

TEST(CleanUp, ADirectoryThatCannotBeRemovedIsAWarningAndOneThatCannotBeListedIsNone) {
  const std::string why = why_not_as_nobody();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    void (*meddle)(const fs::path& work);
    std::string warning;  ///< after the work directory's name
  } cases[] = {
      {"another file put into the work directory",
       // A run that ended already fails the checks below; the hook itself never throws.
       [](const fs::path& work) { std::ofstream(work / "intruder") << "x"; },
       " (Directory not empty)\n"},
      {"the work directory made unreadable",
       [](const fs::path& work) {
         std::error_code gone;
         fs::permissions(work, fs::perms::owner_write | fs::perms::owner_exec, gone);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    give_to_user(dir.path());
    write_file(dir.path() / "in.txt", kDiskTable);
    std::string work;
    RunOptions meddler;
    meddler.signal_when = [&] {
      for (const std::string& name : entries(dir.path()))
        if (name.starts_with(".keldy-")) {
          work = name;
          c.meddle(dir.path() / name);
          return true;
        }
      return false;
    };

    const RunResult r =
        run_program(as_user("exec \"$0\" \"$@\"", {"in.txt", "out.wq1"}), dir.path(), meddler);

    ASSERT_FALSE(work.empty()) << "the run ended before its work directory was seen";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decoded(dir.path() / "out.wq1").cells.size(), 4000u * 12 + 1);
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, kDiskAccess);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.txt", "out.wq1"}));
    } else {
      EXPECT_EQ(r.err, kDiskAccess + "Warning: could not remove " + work + c.warning);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{work, "in.txt", "out.wq1"}));
      EXPECT_EQ(entries(dir.path() / work), std::vector<std::string>{"intruder"});
    }
  }
}

}  // namespace
}  // namespace keldy::testing
