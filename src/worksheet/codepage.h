// The code pages a worksheet's text may be in, and their conversion to UTF-8: one table
// of each page's upper half, for every reader and writer of label text.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace keldy::worksheet {

/// The characters of bytes 0x80 to 0xFF in one code page; bytes below 0x80 are ASCII.
/// UTF-8 is a page too, whose bytes are taken as they stand.
struct CodePage {
  int number = 0;                     ///< 437, 850, 1252; 65001 for UTF-8
  std::array<char16_t, 128> upper{};  ///< unused for UTF-8
  bool utf8() const { return number == 65001; }
};

/// The page that a name given on the command line names, in any case: `437`/`cp437`,
/// `850`/`cp850`, `1252`/`cp1252`/`windows-1252`, `utf-8`/`utf8`; nullptr for any other.
const CodePage* find_code_page(std::string_view name);

/// The pages by number: 437, 850, 1252, 65001.
const CodePage& code_page(int number);

/// The length of the UTF-8 sequence that starts `text` (1 to 4), or 0 when none does:
/// a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a
/// value beyond U+10FFFF.
std::size_t utf8_sequence(std::string_view text);

/// Whether `text` is UTF-8 throughout.
bool valid_utf8(std::string_view text);

/// Appends the character of byte `b` (0x80 or above) of a page that is not UTF-8.
void put_upper(std::string& out, unsigned char b, const CodePage& page);

/// `bytes` in `page` as UTF-8. Bytes 0x01 to 0x1F and 0x7F stay the control characters they
/// are, not the graphic characters DOS shows for them; the five bytes that 1252 leaves
/// undefined become the C1 control characters of the same numbers, U+0081 and so on. In
/// the UTF-8 page a byte that starts no UTF-8 sequence becomes U+FFFD.
std::string to_utf8(std::string_view bytes, const CodePage& page);

/// The page for a whole file's labels when none is given, chosen by the first label that
/// holds a byte above 127: UTF-8 when that label is valid UTF-8, else 437. Labels before
/// it are ASCII, which every page reads alike, so one pass over the labels chooses.
class PageGuess {
 public:
  /// The page that `text`, the next label in file order, is to be read in.
  const CodePage& page_for(std::string_view text);

 private:
  const CodePage* chosen_ = nullptr;
};

}  // namespace keldy::worksheet
