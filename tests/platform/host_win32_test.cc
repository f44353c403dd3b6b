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
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"
#include "platform/win32_support.h"
#include "support/scratch_dir.h"

namespace keldy::platform {
namespace {

namespace fs = std::filesystem;

// The start is the index just past whichever comes last: a slash of either kind or the drive's
// colon. In "a/b\\c" the backslash at 3 is later than the slash at 1, giving 4; "C:x.wq1" has no
// slash, so the colon at 1 gives 2. A path that ends in a separator, or a bare "C:", gives its own
// length: the last name is empty.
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
  // The samples cover the empty text and characters of one, two, three and four bytes. The 'e'
  // after \xA9 is written \x65 because a hex escape takes every hex digit that follows it, and
  // "\xA9e" would be read as one number.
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
  // Three ways to be invalid: a byte that UTF-8 never uses, a lead byte with nothing after it, and
  // the three-byte form of U+D800, half a surrogate pair, which UTF-8 forbids.
  for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80"})
    EXPECT_FALSE(win32::to_wide(bad, wide)) << "invalid UTF-8 taken";
}

// Two steps make a reason: errno_of turns the Win32 code into an errno value, and reason words
// that value. Separate codes may end in one text, as a missing file and a missing path do.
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
      {ERROR_WRITE_PROTECT, "Read-only file system"},
      {ERROR_FILE_EXISTS, "File exists"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
      {ERROR_CANT_RESOLVE_FILENAME, "Too many levels of symbolic links"},
      {ERROR_CRC, "Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::reason(win32::errno_of(c.code)), c.reason);
}

// The real system in a fresh directory of its own.
class RealSystem : public ::testing::Test {
 protected:
  // Joining an empty name leaves the directory with a trailing separator, so at("") both opens the
  // directory and measures the prefix that at() puts before a name.
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }
  // Binary mode keeps "\n" one byte, which the sizes checked below rely on. The stream is a
  // temporary, so the file is flushed and closed before the next statement looks at it.
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  System& sys = real();

 private:
  testing::ScratchDir dir_;
};

// These names reach a device from whatever directory they are used in, and in either case of
// letters. A device exists yet is neither regular nor a directory, so callers can't infer one flag
// from the other.
TEST_F(RealSystem, DevicesAreNeitherFilesNorDirectories) {
  for (const char* name : {"NUL", "CON", "nul", "\\\\.\\NUL"}) {
    const auto place = sys.locate(std::string(name));
    ASSERT_TRUE(place) << name << ": " << reason(place.error());
    EXPECT_TRUE(place->info.exists) << name;
    EXPECT_FALSE(place->info.regular) << name;
    EXPECT_FALSE(place->info.directory) << name;
  }
}

TEST_F(RealSystem, LocateTellsWhatLiesAtAPath) {
  write(at("a.txt"), "a b\n");
  fs::create_directory(at("sub"));
  const auto file = sys.locate(at("a.txt")), dir = sys.locate(at("sub")),
             none = sys.locate(at("none.wq1")), no_dir = sys.locate(at("none/x.wq1"));
  ASSERT_TRUE(file && dir && none && no_dir);
  EXPECT_EQ(file->path, at("a.txt"));
  EXPECT_TRUE(file->info.regular);
  EXPECT_EQ(file->info.size, 4u);
  EXPECT_TRUE(dir->info.directory);
  // Nothing there is no failure: a new worksheet's creation tells what is missing.
  EXPECT_FALSE(none->info.exists);
  // The path is filled in even where nothing exists yet.
  EXPECT_EQ(none->path, at("none.wq1"));
  EXPECT_FALSE(no_dir->info.exists);
}

TEST_F(RealSystem, HardLinksShareVolumeAndIndex) {
  write(at("a.txt"), "a b\n");
  write(at("other.txt"), "a b\n");
  // CreateHardLinkW takes the new name first and the existing file second.
  ASSERT_TRUE(CreateHardLinkW((fs::path(at("link.txt"))).wstring().c_str(),
                              fs::path(at("a.txt")).wstring().c_str(), nullptr));
  const auto a = sys.locate(at("a.txt")), link = sys.locate(at("link.txt")),
             other = sys.locate(at("other.txt"));
  ASSERT_TRUE(a && link && other);
  ASSERT_TRUE(a->info.regular && link->info.regular && other->info.regular);
  EXPECT_EQ(a->info.device, link->info.device);
  EXPECT_EQ(a->info.inode, link->info.inode);
  // The same bytes in a separate file give another index: identity comes from the file, not from
  // its content.
  EXPECT_NE(a->info.inode, other->info.inode);
}

TEST_F(RealSystem, AReadOnlyFileIsNotWritable) {
  write(at("a.wq1"), "x");
  EXPECT_EQ(sys.check_writable(at("a.wq1")), 0);
  // Windows keeps no separate owner, group and other write bits here: taking all three away sets
  // the file's read-only attribute, which locate then reports as 0444.
  fs::permissions(at("a.wq1"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(sys.check_writable(at("a.wq1")), EACCES);
  const auto place = sys.locate(at("a.wq1"));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->info.permissions, 0444u);
  // Windows by default refuses to delete a read-only file, so the attribute is cleared before the
  // scratch directory goes.
  fs::permissions(at("a.wq1"), fs::perms::owner_write, fs::perm_options::add);
}

// A view without a copy: the string must outlive the span, so callers pass named strings.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Each step builds on the file the one before left: created with "first ", appended to, renamed
// over an older file, read twice, then removed.
TEST_F(RealSystem, CreateAppendSyncReadRewindRenameRemove) {
  auto made = sys.open(at("new.tmp"), Mode::Create);
  ASSERT_TRUE(made) << reason(made.error());
  const std::string first = "first ", second = "second\n";
  EXPECT_EQ(sys.write(*made, bytes_of(first)), 0);
  EXPECT_EQ(sys.sync(*made), 0);
  EXPECT_EQ(sys.close(*made), 0);
  // Create is exclusive: it refuses the existing file, whose bytes the append below still needs.
  const auto again = sys.open(at("new.tmp"), Mode::Create);
  ASSERT_FALSE(again) << "a file that exists is created";
  EXPECT_EQ(reason(again.error()), "File exists");
  const auto absent = sys.open(at("absent.tmp"), Mode::Append);
  ASSERT_FALSE(absent) << "a missing file is made for appending";
  EXPECT_EQ(reason(absent.error()), "No such file or directory");

  auto appended = sys.open(at("new.tmp"), Mode::Append);
  ASSERT_TRUE(appended);
  EXPECT_EQ(sys.write(*appended, bytes_of(second)), 0);
  EXPECT_EQ(sys.close(*appended), 0);

  write(at("old.wq1"), "an older worksheet");
  auto here = sys.open_directory(at(""));
  ASSERT_TRUE(here) << reason(here.error());
  // Both names are relative to the open directory, and the existing target is replaced, not
  // reported as an error.
  EXPECT_EQ(sys.rename_in(*here, "new.tmp", "old.wq1"), 0) << "the old one is not replaced";
  EXPECT_EQ(sys.sync_directory(*here), 0);
  auto in = sys.open(at("old.wq1"), Mode::Read);
  ASSERT_TRUE(in);
  for (int reading = 0; reading < 2; ++reading) {
    std::uint8_t buf[64];
    const auto got = sys.read(*in, buf);
    ASSERT_TRUE(got);
    // Six bytes written at creation and seven appended make 13, well within the buffer, so one
    // read is expected to return them all.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *got), first + second);
    // The end of the file is a successful read of zero bytes, not an error.
    const auto end = sys.read(*in, buf);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 0u);
    EXPECT_EQ(sys.rewind(*in), 0);  // the second reading starts over
  }
  EXPECT_EQ(sys.close(*in), 0);

  EXPECT_EQ(sys.remove_from(*here, "old.wq1"), 0);
  const auto gone = sys.locate(at("old.wq1"));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->info.exists);
  EXPECT_EQ(reason(sys.remove_from(*here, "old.wq1")), "No such file or directory");
  EXPECT_EQ(sys.close(*here), 0);
}

TEST_F(RealSystem, PrivateDirectoryWithAUniqueNameEmptiedByName) {
  auto here = sys.open_directory(at(""));
  ASSERT_TRUE(here) << reason(here.error());
  // Only differences from this count are checked, since the process already holds other files
  // open.
  const std::size_t left = sys.open_files_left();
  auto a = sys.make_private_directory(*here, ".keldy-"),
       b = sys.make_private_directory(*here, ".keldy-");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sys.open_files_left(), left - 2) << "each directory is held open";
  EXPECT_NE(a->name, b->name);
  // The name is the full path: the directory, the prefix and six characters that make it unique.
  EXPECT_EQ(a->name.size(), at(".keldy-").size() + 6);
  const auto there = sys.locate(a->name);
  ASSERT_TRUE(there);
  EXPECT_TRUE(there->info.directory);
  write(a->name + "/0.TMP", "x\n");
  write(a->name + "/1.TMP", "y\n");
  EXPECT_EQ(sys.remove_from(*a, "0.TMP"), 0);
  EXPECT_EQ(reason(sys.remove_from(*a, "0.TMP")), "No such file or directory");
  // Removal works by names relative to the open parent, so the directory's part is cut off the
  // full path.
  const std::string a_name = a->name.substr(at("").size()), b_name = b->name.substr(at("").size());
  // A refused removal leaves the directory's handle usable: the next call removes the remaining
  // file through it.
  EXPECT_EQ(reason(sys.remove_directory(*here, a_name, *a)), "Directory not empty");
  EXPECT_EQ(sys.remove_from(*a, "1.TMP"), 0);
  EXPECT_EQ(sys.remove_directory(*here, a_name, *a), 0);
  EXPECT_EQ(sys.remove_directory(*here, b_name, *b), 0);
  // A successful remove_directory also gives back the handle held on the directory, so neither is
  // closed separately and the count returns to where it began.
  EXPECT_EQ(sys.open_files_left(), left);
  const auto gone = sys.locate(a->name);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->info.exists);
}

}  // namespace
}  // namespace keldy::platform
