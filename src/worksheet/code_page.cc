// The upper halves of the code pages, sixteen characters a line from 0x80.
#include "worksheet/code_page.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"
#include "run/notices.h"

namespace keldy::worksheet {
namespace {

// The United States DOS code page: accented letters, box drawing, Greek and mathematics.
constexpr CodePage k437{
    437,
    {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
    },
};

// The multilingual DOS code page: 437 with most of its Greek, mathematics and box
// drawing given to the letters of Western Europe.
constexpr CodePage k850{
    850,
    {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
        0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  //
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
        0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
        0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  //
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  //
        0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
        0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  //
        0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
        0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  //
        0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
        0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  //
    },
};

// The Western Windows code page: Latin-1 from 0xA0, typographic marks below it. Its five
// undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their numbers as C1 controls, so
// the byte stays visible in the output and nothing is lost.
constexpr CodePage k1252{
    1252,
    {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  //
        0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
        0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  //
        0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
        0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  //
        0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
        0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  //
        0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
        0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  //
        0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
        0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  //
        0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
        0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  //
    },
};

constexpr const CodePage* kPages[] = {&k437, &k850, &k1252};

// A page's characters in order, each with its byte, to look a character up by.
struct Entry {
  char16_t character;
  std::uint8_t byte;
};
using ReverseTable = std::array<Entry, 128>;

constexpr ReverseTable reverse(const CodePage& page) {
  ReverseTable t{};
  for (std::size_t i = 0; i < 128; ++i) t[i] = {page.upper[i], static_cast<std::uint8_t>(0x80 + i)};
  std::sort(t.begin(), t.end(), [](Entry a, Entry b) { return a.character < b.character; });
  return t;
}

constexpr ReverseTable kReverse[] = {reverse(k437), reverse(k850), reverse(k1252)};

// No page holds a character twice, nor an ASCII one above 0x7F.
constexpr bool one_byte_each() {
  for (const ReverseTable& t : kReverse) {
    if (t[0].character < 0x80) return false;
    for (std::size_t i = 1; i < t.size(); ++i)
      if (t[i - 1].character == t[i].character) return false;
  }
  return true;
}
static_assert(one_byte_each());

// The byte of `c` in `page`; nullopt where the page holds no such character.
std::optional<std::uint8_t> byte_of(char32_t c, const CodePage& page) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  const auto which = std::find(std::begin(kPages), std::end(kPages), &page) - std::begin(kPages);
  const ReverseTable& t = kReverse[which];
  const auto at =
      std::lower_bound(t.begin(), t.end(), c, [](Entry e, char32_t v) { return e.character < v; });
  if (at == t.end() || at->character != c) return std::nullopt;
  return at->byte;
}

// The length of the UTF-8 character at the start of `s` (1 to 4), with its code point in
// `c`; 0 when `s` does not begin with one.
std::size_t utf8_character(std::string_view s, char32_t& c) {
  const std::size_t n = utf8::character_length(s);
  if (n == 0) return 0;
  static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  c = static_cast<unsigned char>(s[0]) & kLeadBits[n];
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
  return n;
}

void put_utf8(std::string& out, char16_t c) {
  const auto v = static_cast<unsigned>(c);
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0u | (v >> 6u));
    out += static_cast<char>(0x80u | (v & 0x3Fu));
  } else {  // every character of the tables lies in the Basic Multilingual Plane
    out += static_cast<char>(0xE0u | (v >> 12u));
    out += static_cast<char>(0x80u | ((v >> 6u) & 0x3Fu));
    out += static_cast<char>(0x80u | (v & 0x3Fu));
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const CodePage* find_code_page(int number) {
  for (const CodePage* page : kPages) {
    if (page->number == number) return page;
  }
  return nullptr;
}

std::string to_utf8(std::string_view bytes, const CodePage& page) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    put_utf8(out, b < 0x80 ? static_cast<char16_t>(b) : page.upper[b - 0x80u]);
  }
  return out;
}

std::optional<LabelCoding> parse_coding(std::string_view value) {
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), lower);
  if (v == "utf-8" || v == "utf8") return LabelCoding{};
  const std::pair<std::string_view, int> names[] = {
      {"437", 437},   {"cp437", 437},   {"850", 850},          {"cp850", 850},
      {"1252", 1252}, {"cp1252", 1252}, {"windows-1252", 1252}};
  for (const auto& [name, number] : names)
    if (v == name) return LabelCoding{find_code_page(number)};
  return std::nullopt;
}

std::string unknown_code_page(std::string_view program, std::string_view value) {
  return filled(notice(Notice::UnknownCodePage), {program, value});
}

Label encode_label(std::string_view utf8, LabelCoding coding) {
  Label label;
  std::size_t at = 0;
  while (at < utf8.size()) {
    char32_t c = 0;
    const std::size_t n = utf8_character(utf8.substr(at), c);
    const std::size_t width = coding.page == nullptr && n > 0 ? n : 1;  // bytes it is written in
    if (label.size + width > kMaxLabel) {
      label.cut = true;
      break;
    }
    if (n == 0) {  // no character: the byte as it is
      label.bytes[label.size] = utf8[at];
    } else if (coding.page == nullptr) {
      std::copy_n(utf8.data() + at, n, label.bytes.data() + label.size);
    } else if (const auto byte = byte_of(c, *coding.page)) {
      label.bytes[label.size] = static_cast<char>(*byte);
    } else {
      label.bytes[label.size] = '?';
      ++label.unmapped;
    }
    label.size += width;
    at += n == 0 ? 1 : n;
  }
  return label;
}

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8::character_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

void put_upper(std::string& out, unsigned char b, const CodePage& page) {
  put_utf8(out, page.upper[b - 0x80u]);
}

std::string to_utf8(std::string_view bytes, LabelCoding coding) {
  if (coding.page != nullptr) return to_utf8(bytes, *coding.page);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t n = utf8::character_length(bytes);
    if (n > 0) {
      out += bytes.substr(0, n);
    } else {
      put_utf8(out, u'\uFFFD');
    }
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

namespace {

// Whether `tail` (1 to 3 bytes) is the start of a UTF-8 character: some continuation
// bytes complete it. Which bytes may follow a lead byte depends on it (E0 takes A0-BF,
// ED 80-9F, F0 90-BF, F4 80-8F), and one of these three fits each.
bool begins_character(std::string_view tail) {
  for (const char fill : {'\x80', '\x90', '\xA0'}) {
    const std::string whole = std::string(tail) + std::string(4 - tail.size(), fill);
    if (utf8::character_length(whole) > tail.size()) return true;
  }
  return false;
}

// The label `text` without the continuation bytes, up to three, that begin it: those of
// a character begun in the piece before it, where keldy cut a long word inside one.
std::string_view after_broken_start(std::string_view text) {
  const auto continuation = [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0u) == 0x80u;
  };
  std::size_t skip = 0;
  while (skip < 3 && skip < text.size() && continuation(text[skip])) ++skip;
  return text.substr(skip);
}

// A label in UTF-8 from where its own characters begin (after_broken_start): valid
// throughout, or one that was cut to the longest a label holds (as keldy cuts a long
// word, byte by byte) whose last character was broken off there.
bool utf8_label(std::string_view text) {
  const std::string_view own = after_broken_start(text);
  if (valid_utf8(own)) return true;
  if (text.size() != kMaxLabel) return false;
  for (std::size_t tail = 1; tail <= 3 && tail <= own.size(); ++tail) {
    if (valid_utf8(own.substr(0, own.size() - tail)) &&
        begins_character(own.substr(own.size() - tail)))
      return true;
  }
  return false;
}

}  // namespace

LabelCoding CodingGuess::coding_for(std::string_view text) {
  if (chosen_) return *chosen_;
  // Bytes that only end a character begun elsewhere tell nothing: `\x9Aber` is `Über`
  // in 437 as much as the rest of a UTF-8 word. A label with no other byte beyond ASCII
  // is read in 437, as an ASCII one is, and leaves the choice to the labels after it.
  const auto high = [](char ch) { return static_cast<unsigned char>(ch) > 127; };
  const std::string_view own = after_broken_start(text);
  if (std::none_of(own.begin(), own.end(), high)) return LabelCoding{find_code_page(437)};
  chosen_ = utf8_label(text) ? LabelCoding{} : LabelCoding{find_code_page(437)};
  return *chosen_;
}

std::string LabelLosses::warnings(LabelCoding coding) const {
  std::string out;
  if (cut == 1) out += notice(Notice::LabelCut);
  if (cut > 1) out += filled(notice(Notice::LabelsCut), {std::to_string(cut)});
  if (coding.page == nullptr) return out;
  const std::string page = std::to_string(coding.page->number);
  if (unmapped == 1) out += filled(notice(Notice::CharacterNotInCodePage), {page});
  if (unmapped > 1) out += filled(notice(Notice::NotInCodePage), {std::to_string(unmapped), page});
  return out;
}

}  // namespace keldy::worksheet
