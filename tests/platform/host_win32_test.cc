// The Win32 side of the platform: where a path's last name begins, text between UTF-8
// and UTF-16, reasons that read as on Linux, and the system's answers about files that
// only Windows has (devices, hard links, replacing renames).
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"
#include "platform/win32_support.h"

namespace keldy::platform {
namespace {

namespace fs = std::filesystem;

TEST(NameStart, AfterEitherSlashOrTheDrive) {
  const struct {
    std::string_view path;
    std::size_t start;
  } cases[] = {
      {"table.wq1", 0},          {"dir\\table.wq1", 4}, {"dir/table.wq1", 4},
      {"C:\\dir\\x.wq1", 7},     {"C:x.wq1", 2},        {"C:", 2},
      {"\\\\srv\\share\\x", 12}, {"a/b\\c", 4},         {"dir\\", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(name_start(c.path), c.start) << c.path;
}

TEST(Text, Utf8AndUtf16BothWays) {
  const std::string samples[] = {"", "plain.txt", "donn\xC3\xA9\x65s", "\xE4\xB8\xAD\xE6\x96\x87",
                                 "\xF0\x9F\x98\x80 astral"};
  for (const std::string& s : samples) {
    std::wstring wide;
    ASSERT_TRUE(win32::to_wide(s, wide)) << s;
    EXPECT_EQ(win32::to_utf8(wide), s);
  }
  std::wstring wide;
  EXPECT_TRUE(win32::to_wide("\xF0\x9F\x98\x80", wide));
  EXPECT_EQ(wide.size(), 2u);  // a surrogate pair
  for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80"})
    EXPECT_FALSE(win32::to_wide(bad, wide)) << "invalid UTF-8 taken";
}

TEST(Reasons, ReadAsOnLinux) {
  const struct {
    DWORD code;
    const char* reason;
  } cases[] = {
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_HANDLE_DISK_FULL, "No space left on device"},
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_FILE_EXISTS, "File exists"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
      {ERROR_CRC, "Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::reason(win32::errno_of(c.code)), c.reason);
}

// The real system in a fresh directory of its own.
class RealSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    do {
      dir_ = fs::temp_directory_path() / ("keldy-sys-" + std::to_string(seed()));
    } while (!fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  System& sys = real();

 private:
  fs::path dir_;
};

TEST_F(RealSystem, DevicesAreNeitherFilesNorDirectories) {
  for (const char* name : {"NUL", "CON", "nul", "\\\\.\\NUL"}) {
    const FileInfo fi = sys.info(std::string(name));
    EXPECT_TRUE(fi.exists) << name;
    EXPECT_FALSE(fi.regular) << name;
    EXPECT_FALSE(fi.directory) << name;
  }
}

TEST_F(RealSystem, HardLinksShareVolumeAndIndex) {
  write(at("a.txt"), "a b\n");
  write(at("other.txt"), "a b\n");
  ASSERT_TRUE(CreateHardLinkW((fs::path(at("link.txt"))).wstring().c_str(),
                              fs::path(at("a.txt")).wstring().c_str(), nullptr));
  const FileInfo a = sys.info(at("a.txt")), link = sys.info(at("link.txt")),
                 other = sys.info(at("other.txt"));
  ASSERT_TRUE(a.regular && link.regular && other.regular);
  EXPECT_EQ(a.size, 4u);
  EXPECT_EQ(a.device, link.device);
  EXPECT_EQ(a.inode, link.inode);
  EXPECT_NE(a.inode, other.inode);
}

TEST_F(RealSystem, CreateAppendReadRenameRemove) {
  auto made = sys.open(at("new.tmp"), Mode::Create);
  ASSERT_TRUE(made);
  const std::string first = "first ", second = "second\n";
  EXPECT_TRUE(sys.write(
      *made, std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())));
  EXPECT_TRUE(sys.close(*made));
  EXPECT_FALSE(sys.open(at("new.tmp"), Mode::Create)) << "a file that exists is created";
  EXPECT_EQ(sys.last_error(), "File exists");

  auto appended = sys.open(at("new.tmp"), Mode::Append);
  ASSERT_TRUE(appended);
  EXPECT_TRUE(sys.write(
      *appended, std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size())));
  EXPECT_TRUE(sys.close(*appended));

  write(at("old.wq1"), "an older worksheet");
  EXPECT_TRUE(sys.rename(at("new.tmp"), at("old.wq1"))) << "the old one is not replaced";
  auto in = sys.open(at("old.wq1"), Mode::Read);
  ASSERT_TRUE(in);
  std::uint8_t buf[64];
  const auto got = sys.read(*in, buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *got), first + second);
  EXPECT_EQ(sys.read(*in, buf), std::optional<std::size_t>(0));
  EXPECT_TRUE(sys.close(*in));

  EXPECT_TRUE(sys.remove(at("old.wq1")));
  EXPECT_FALSE(sys.info(at("old.wq1")).exists);
  EXPECT_FALSE(sys.remove(at("old.wq1")));
  EXPECT_EQ(sys.last_error(), "No such file or directory");
}

TEST_F(RealSystem, PrivateDirectoryWithAUniqueName) {
  const auto a = sys.make_private_directory(at(".keldy-")),
             b = sys.make_private_directory(at(".keldy-"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), at(".keldy-").size() + 6);
  EXPECT_TRUE(sys.info(*a).directory);
  write(*a + "/0.TMP", "x\n");
  EXPECT_TRUE(sys.remove_tree(*a));
  EXPECT_FALSE(sys.info(*a).exists);
}

}  // namespace
}  // namespace keldy::platform
