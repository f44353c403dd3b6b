// Every byte of each code page against the system's own iconv(3) tables.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "worksheet/code_page.h"

namespace keldy::worksheet {
namespace {

// One byte through iconv(3); false when iconv has no character for it.
bool iconv_one(iconv_t cd, unsigned char byte, std::string& out) {
  char in[1] = {static_cast<char>(byte)};
  char buf[8];
  char* from = in;
  char* to = buf;
  std::size_t left = 1, room = sizeof buf;
  const std::size_t r = iconv(cd, &from, &left, &to, &room);
  (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  if (r == static_cast<std::size_t>(-1)) return false;
  out.assign(buf, to);
  return true;
}

TEST(CodePage, EveryUpperByteAgreesWithTheSystemsIconv) {
  for (const int n : {437, 850, 1252}) {
    SCOPED_TRACE(n);
    const std::string name = "CP" + std::to_string(n);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv cannot convert from " << name;
    for (unsigned b = 0x01; b <= 0xFF; ++b) {
      SCOPED_TRACE(b);
      const std::string mine = to_utf8(std::string(1, static_cast<char>(b)), *find_code_page(n));
      std::string theirs;
      if (iconv_one(cd, static_cast<unsigned char>(b), theirs)) {
        EXPECT_EQ(theirs, mine);
      } else {  // the five bytes 1252 leaves undefined, and no other
        EXPECT_EQ(1252, n);
        EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
      }
    }
    (void)iconv_close(cd);
  }
}

}  // namespace
}  // namespace keldy::worksheet
