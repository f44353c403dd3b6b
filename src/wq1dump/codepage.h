// The code pages a worksheet's text may be in, and their conversion to UTF-8.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace keldy::wq1dump {

/// The characters of bytes 0x80 to 0xFF in one code page; bytes below 0x80 are ASCII.
struct CodePage {
  int number = 0;
  std::array<char16_t, 128> upper{};
};

/// Code page 437, 850 or 1252; nullptr for any other number.
const CodePage* find_code_page(int number);

/// `bytes` in `page` as UTF-8. Bytes 0x01 to 0x1F and 0x7F stay the control characters they
/// are, not the graphic characters DOS shows for them; the five bytes that 1252 leaves
/// undefined become the C1 control characters of the same numbers, U+0081 and so on.
std::string to_utf8(std::string_view bytes, const CodePage& page);

}  // namespace keldy::wq1dump
