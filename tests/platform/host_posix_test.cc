// Where a path's last name begins, the way the worksheet's temporary file finds its
// directory: POSIX paths know one separator.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "platform/host.h"

namespace keldy::platform {
namespace {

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

}  // namespace
}  // namespace keldy::platform
