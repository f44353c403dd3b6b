// The code pages a worksheet's labels may be written in: their tables, the value that
// names one, a label's text as the worksheet holds it, converted from UTF-8 and cut to
// the bytes a label holds, and a label read back to UTF-8. The one set of tables, for
// keldy and wq1dump.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "worksheet/records.h"

namespace keldy::worksheet {

/// The characters of bytes 0x80 to 0xFF in one code page; bytes below 0x80 are ASCII.
struct CodePage {
  int number = 0;
  std::array<char16_t, 128> upper{};
};

/// Code page 437, 850 or 1252; nullptr for any other number.
const CodePage* find_code_page(int number);

/// `bytes` in `page` as UTF-8. Bytes 0x01 to 0x1F and 0x7F stay the control characters
/// they are, not the graphic characters DOS shows for them; the five bytes that 1252
/// leaves undefined are the C1 control characters of the same numbers, U+0081 and so on.
std::string to_utf8(std::string_view bytes, const CodePage& page);

/// How labels are written: the text's bytes as they are (UTF-8), or in a code page.
struct LabelCoding {
  const CodePage* page = nullptr;  ///< nullptr: UTF-8
};

/// What a code page value names, in any case: `437` or `cp437`, `850` or `cp850`,
/// `1252`, `cp1252` or `windows-1252`, `utf-8` or `utf8`; nullopt for any other.
std::optional<LabelCoding> parse_coding(std::string_view value);

/// "{program}: unknown code page '{value}' (437, 850, 1252 or utf-8)", no line feed.
std::string unknown_code_page(std::string_view program, std::string_view value);

/// Whether `text` is UTF-8 throughout.
bool valid_utf8(std::string_view text);

/// Appends the character of byte `b` (0x80 or above) of `page` in UTF-8.
void put_upper(std::string& out, unsigned char b, const CodePage& page);

/// A label's bytes in `coding` as UTF-8: through the page's table as to_utf8 above, or in
/// UTF-8 as they are, where a byte that begins no character becomes U+FFFD.
std::string to_utf8(std::string_view bytes, LabelCoding coding);

/// The coding of a whole file's labels when none is given, chosen by the first label that
/// holds a byte above 127 past the up to three continuation bytes that may begin it (the
/// rest of a character that the cut of a long word broke off in the piece before): UTF-8
/// when that label is valid UTF-8 from there on (a label of kMaxLabel bytes may also end
/// in a character broken off by the cut), else 437. Labels before it are ASCII, or hold
/// no more than such bytes, and coding_for gives 437 for them; so one pass over the
/// labels chooses.
class CodingGuess {
 public:
  /// The coding that `text`, the next label in file order, is to be read in.
  LabelCoding coding_for(std::string_view text);

 private:
  std::optional<LabelCoding> chosen_;
};

/// A label's text as the worksheet holds it.
struct Label {
  std::array<char, kMaxLabel> bytes{};
  std::size_t size = 0;
  bool cut = false;            ///< the text took more than kMaxLabel bytes in its coding
  std::uint64_t unmapped = 0;  ///< characters its code page does not hold, written as '?'
  std::string_view text() const { return {bytes.data(), size}; }
};

/// The text `utf8` in `coding`, cut to its first kMaxLabel bytes there, never inside a
/// character. In a code page every character is one byte: the page's, or '?' where it
/// holds none. A byte that begins no UTF-8 character (a sequence that is not UTF-8:
/// overlong, a surrogate, beyond U+10FFFF, broken off) is passed on as it is, a
/// character of its own. A text that goes on past `utf8` must be given at least
/// 4 x kMaxLabel + 3 bytes of it, so that its cut lies in those.
Label encode_label(std::string_view utf8, LabelCoding coding);

/// What the labels of a run lost, counted as they are written, told once at the end.
struct LabelLosses {
  std::uint64_t cut = 0;       ///< labels cut to kMaxLabel bytes
  std::uint64_t unmapped = 0;  ///< characters written as '?'

  void add(const Label& label) {
    cut += label.cut ? 1 : 0;
    unmapped += label.unmapped;
  }
  /// "Warning: {} labels were cut to 253 bytes\n" when labels were, then "Warning: {}
  /// characters are not in code page {} and were written as '?'\n" when characters
  /// were, each in the singular for one ("1 label was", "1 character is ... was");
  /// empty when nothing was lost.
  std::string warnings(LabelCoding coding) const;
};

}  // namespace keldy::worksheet
