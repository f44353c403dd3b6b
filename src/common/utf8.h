// UTF-8 characters, for every room that meets them: the code pages convert and read
// labels by them, and the analysis and the word scan count a code page's characters,
// one byte each there, by them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace keldy::utf8 {

/// The length of the UTF-8 character that begins `text` (1 to 4), or 0 when none does:
/// an empty text, a stray continuation byte, a sequence broken off, an overlong form, a
/// surrogate or a value beyond U+10FFFF.
constexpr std::size_t character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned low = 0x80, high = 0xBF;  // what the second byte may be
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;   // below: overlong
    if (b0 == 0xED) high = 0x9F;  // above: a surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;   // below: overlong
    if (b0 == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < (i == 1 ? low : 0x80u) || b > (i == 1 ? high : 0xBFu)) return 0;
  }
  return n;
}

/// The characters of bytes handed on a piece at a time, as a code page takes them: each
/// UTF-8 character, and each byte that begins none, is one. A character may lie across
/// two pieces.
class Characters {
 public:
  /// Hands each character that `bytes` completes, as its bytes, to `on(character)`.
  template <typename On>
  void add(std::string_view bytes, On&& on) {
    std::size_t at = 0;
    // A character begun in the pieces before is told from four bytes, or the end; once
    // the held bytes of those pieces are handed on, the rest are read from `bytes`.
    for (std::size_t before = held_size_; before > 0;) {
      while (held_size_ < held_.size() && at < bytes.size()) held_[held_size_++] = bytes[at++];
      if (held_size_ < held_.size()) return;
      const std::size_t n = take_held(on);
      if (n >= before) {
        at -= held_size_;
        held_size_ = 0;
        break;
      }
      before -= n;
    }
    for (; bytes.size() - at >= 4; ++count_) {
      const std::size_t n = std::max<std::size_t>(character_length(bytes.substr(at, 4)), 1);
      on(bytes.substr(at, n));
      at += n;
    }
    held_size_ = bytes.size() - at;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), held_.begin());
  }
  /// The end of the bytes: hands on the characters of those still held.
  template <typename On>
  void finish(On&& on) {
    while (held_size_ > 0) take_held(on);
  }
  /// Starts again, holding nothing and counting from 0.
  void reset() { held_size_ = 0, count_ = 0; }
  /// The characters handed on since the start.
  std::size_t count() const { return count_; }

 private:
  // Hands on the character that begins the held bytes; returns its length.
  template <typename On>
  std::size_t take_held(On&& on) {
    const std::string_view held(held_.data(), held_size_);
    const std::size_t n = std::max<std::size_t>(character_length(held), 1);
    on(held.substr(0, n));
    ++count_;
    std::copy(held_.begin() + static_cast<std::ptrdiff_t>(n),
              held_.begin() + static_cast<std::ptrdiff_t>(held_size_), held_.begin());
    held_size_ -= n;
    return n;
  }

  std::array<char, 4> held_{};
  std::size_t held_size_ = 0;
  std::size_t count_ = 0;
};

}  // namespace keldy::utf8
