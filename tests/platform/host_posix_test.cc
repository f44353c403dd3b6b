// The POSIX machine's own answers that the run builds on: where a path's last name
// begins, which paths lead to descriptor 0, which files the kernel makes up as they are
// read, and the stream's copy that has no name.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/system.h"
#include "support/scratch_dir.h"

namespace keldy::platform {
namespace {

namespace fs = std::filesystem;

TEST(NameStart, AfterTheLastSlash) {
  const struct {
    std::string_view path;
    std::size_t start;
  } cases[] = {
      {"table.wq1", 0}, {"dir/table.wq1", 4}, {"/table.wq1", 1}, {"a/b/c", 4},
      {"dir/", 4},      {"a\\b", 0},          {"C:x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(name_start(c.path), c.start) << c.path;
}

// Every way to name descriptor 0 through /proc, directly or by links of the user's,
// leads through it; other descriptors, other processes' and the file it holds do not.
TEST(StandardInputPath, EveryNameOfDescriptorZeroLeadsThroughIt) {
  testing::ScratchDir dir;
  const fs::path d = dir.path();
  fs::create_symlink("/dev/stdin", d / "in");
  fs::create_symlink("in", d / "in2");          // a chain, relative
  fs::create_symlink("/dev/fd", d / "fds");     // a link to the directory
  fs::create_symlink("/dev/null", d / "null");  // what descriptor 0 may hold
  fs::create_symlink("loop", d / "loop");       // leads nowhere
  fs::create_directory(d / "sub");
  const std::string pid = std::to_string(::getpid());
  const struct {
    std::string path;
    bool leads;
  } cases[] = {
      {"/dev/stdin", true},
      {"/dev/fd/0", true},
      {"/proc/self/fd/0", true},
      {"/proc/thread-self/fd/0", true},
      {"/proc/" + pid + "/fd/0", true},
      {"/dev/fd/../fd/0", true},
      {"//dev/./fd//0", true},
      {(d / "in").string(), true},
      {(d / "in2").string(), true},
      {(d / "fds" / "0").string(), true},
      {(d / "sub" / ".." / "in").string(), true},
      {"/dev/null", false},
      {"/dev/stdout", false},
      {"/dev/fd/1", false},
      {"/proc/1/fd/0", false},
      {(d / "null").string(), false},
      {(d / "loop").string(), false},
      {(d / "missing").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(leads_through_standard_input(c.path), c.leads) << c.path;
  // A relative path, from the current directory.
  testing::ScratchDir here(testing::ScratchDir::Enter::Yes);
  fs::create_symlink("/dev/stdin", "in");
  EXPECT_TRUE(leads_through_standard_input("in"));
  EXPECT_TRUE(leads_through_standard_input("./in"));
}

// A /proc of its own, mounted elsewhere, names the same descriptor 0 under its own
// inodes: through it, and through the thread's entry in the /proc that is there, the
// path leads through descriptor 0 all the same.
TEST(StandardInputPath, AProcMountedElsewhereLeadsThroughIt) {
  testing::ScratchDir dir;
  const fs::path at = dir.path() / "proc";
  fs::create_directory(at);
  if (::mount("proc", at.c_str(), "proc", 0, nullptr) != 0)
    GTEST_SKIP() << "no /proc of its own can be mounted here: " << std::strerror(errno);
  struct Unmount {  // before the scratch directory is removed, whatever fails
    const fs::path& at;
    ~Unmount() { EXPECT_EQ(::umount2(at.c_str(), MNT_DETACH), 0) << std::strerror(errno); }
  } unmount{at};
  const std::string pid = std::to_string(::getpid());
  const struct {
    std::string path;
    bool leads;
  } cases[] = {
      {(at / "self/fd/0").string(), true},
      {(at / pid / "fd/0").string(), true},
      {(at / "thread-self/fd/0").string(), true},
      {(at / pid / "task" / pid / "fd/0").string(), true},
      {"/proc/" + pid + "/task/" + pid + "/fd/0", true},
      {(at / "self/fd/1").string(), false},
      {(at / "1/fd/0").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(leads_through_standard_input(c.path), c.leads) << c.path;
}

// A file of /proc or /sys reports a size that is not what it holds; the open file says
// so, and a file on any other file system does not.
TEST(FileInfo, FilesTheKernelMakesUpAreToldApart) {
  testing::ScratchDir dir;
  {
    const int fd = ::open((dir.path() / "t.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "4096\n", 5), 5);
    ASSERT_EQ(::close(fd), 0);
  }
  const struct {
    std::string path;
    bool made_up;
  } cases[] = {
      {"/proc/version", true},
      {"/sys/kernel/mm/transparent_hugepage/enabled", true},
      {"/sys/class/net/lo/statistics/rx_bytes", true},
      {(dir.path() / "t.txt").string(), false},
  };
  System& sys = real();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!fs::exists(c.path)) continue;  // a kernel without it
    auto f = sys.open(c.path, Mode::Read);
    ASSERT_TRUE(f) << reason(f.error());
    const auto fi = sys.info(*f);
    ASSERT_TRUE(fi);
    EXPECT_TRUE(fi->regular);
    EXPECT_EQ(fi->made_up, c.made_up);
    (void)sys.close(*f);  // only read
  }
}

// The stream's copy: written and read back through its one descriptor, it has no name
// in its directory and no link anywhere, and nothing is left when it is closed.
TEST(UnnamedFile, HasNoNameAndGoesWithItsDescriptor) {
  testing::ScratchDir dir;
  System& sys = real();
  auto work = sys.open_directory(dir.path().string() + "/");
  ASSERT_TRUE(work);
  auto copy = sys.create_unnamed(*work, "text.copy");
  ASSERT_TRUE(copy) << reason(copy.error());
  EXPECT_EQ(copy->name, dir.path().string() + "/text.copy");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  struct stat st {};
  ASSERT_EQ(::fstat(copy->fd, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  const std::string bytes = "a b\nc d\n";
  EXPECT_EQ(sys.write(*copy,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            0);
  EXPECT_EQ(sys.rewind(*copy), 0);
  std::uint8_t back[64];
  const auto got = sys.read(*copy, back);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), *got), bytes);
  EXPECT_EQ(sys.close(*copy), 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  (void)sys.close(*work);  // only held
}

}  // namespace
}  // namespace keldy::platform
