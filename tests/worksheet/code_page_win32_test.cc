// Every byte of each code page against Windows' own tables, MultiByteToWideChar's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "worksheet/code_page.h"

namespace keldy::worksheet {
namespace {

// One byte through Windows' table of `page`, in UTF-8; false when the page has no
// character for it.
bool windows_one(UINT page, unsigned char byte, std::string& out) {
  const char in[1] = {static_cast<char>(byte)};
  wchar_t wide[4];
  const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in, 1, wide, 4);
  if (n <= 0) return false;
  char buf[16];
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, buf, sizeof buf, nullptr, nullptr);
  if (m <= 0) return false;
  out.assign(buf, static_cast<std::size_t>(m));
  return true;
}

TEST(CodePage, EveryUpperByteAgreesWithWindows) {
  for (const int n : {437, 850, 1252}) {
    SCOPED_TRACE(n);
    if (!IsValidCodePage(static_cast<UINT>(n))) GTEST_SKIP() << "Windows has no code page " << n;
    for (unsigned b = 0x01; b <= 0xFF; ++b) {
      SCOPED_TRACE(b);
      const std::string mine = to_utf8(std::string(1, static_cast<char>(b)), *find_code_page(n));
      std::string theirs;
      if (windows_one(static_cast<UINT>(n), static_cast<unsigned char>(b), theirs)) {
        EXPECT_EQ(theirs, mine);
      } else {  // the five bytes 1252 leaves undefined, and no other
        EXPECT_EQ(1252, n);
        EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
      }
    }
  }
}

}  // namespace
}  // namespace keldy::worksheet
