// The word rule of the default mode over the rows that the reading kept (KeptText), a
// row at a time: each row's next word is taken where its last one ended, so that the
// cells can be made column by column straight from the kept text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "columns/layout.h"
#include "columns/number_form.h"
#include "common/byte_scan.h"
#include "run/state.h"

namespace keldy::columns {

/// One word of a row, as scan_words() places it.
struct Word {
  enum class Kind : std::uint8_t {
    Plain,   ///< typed as a word is: `text` lies in the kept text, a space or line feed after it
    Piece,   ///< a piece of a cut run: a label of `text`, whatever it reads as
    Number,  ///< a run longer than 255 characters that is a number: `text` its short form
  };
  Kind kind = Kind::Plain;
  std::string_view text;
};

/// Where one row stands in the kept text: the rule of scan_words(), the same words in the
/// same columns. A run longer than 255 characters is one word where it reads whole as a
/// number within a double's range (its short form), else cut after 255 characters, its
/// 256th dropped, each piece but an empty one a label. A character is a byte, or with
/// CutUnit::Characters what a code page holds in one byte (utf8::Characters): a run of
/// 255 bytes or more is then cut only where it has more than 255 of those, never inside
/// one, and is one word where it has no more.
class RowWords {
 public:
  /// A cursor for every row of `text`, kept rows followed by line feeds that can be read
  /// (KeptText::text()): one for each line up to row kMaxRow, the part after the last
  /// line feed included.
  static std::vector<RowWords> rows_of(std::string_view text, std::size_t max_rows);

  /// True once the row's last word was taken: the line ended.
  bool done() const { return done_; }
  /// Where in the text the row's next word may begin.
  std::size_t position() const { return at_; }

  /// The row's next word; `form` holds a long number's short form until the next call.
  [[gnu::always_inline]] Word next(std::string_view text, NumberForm& form, CutUnit cut) {
    if (run_end_ != 0) [[unlikely]]
      return character_piece(text);
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::size_t p = at_;
    bool piece = false;
    if (after_cut_) [[unlikely]] {  // the word that follows a cut may be the rest of its run
      after_cut_ = false;
      piece = s[p] != ' ' && s[p] != '\n' && p < n;
    }
    while (s[p] == ' ') ++p;  // the line feeds after the text end this too
    // The word ends at a space or line feed within 255 characters, or is a long run.
    std::size_t q = p;
    for (;;) {
      const std::uint64_t v = bytes::load8(s + q);
      const std::uint64_t ends = bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\n');
      if (ends != 0) {
        q += static_cast<std::size_t>(std::countr_zero(ends) / 8);
        break;
      }
      q += 8;
      if (q >= p + kLongestWord) break;
    }
    if (q > p + kLongestWord) q = p + kLongestWord;
    const std::string_view word(s + p, q - p);
    if (q >= n) {  // the end of the text ends the word and the row
      done_ = true;
    } else if (s[q] == ' ' || s[q] == '\n') {
      done_ = s[q] == '\n';
      at_ = static_cast<std::uint32_t>(q + 1);
    } else [[unlikely]] {
      return long_run(text, form, p, piece, cut);
    }
    return {piece && !word.empty() ? Word::Kind::Piece : Word::Kind::Plain, word};
  }

 private:
  explicit RowWords(std::size_t at) : at_(static_cast<std::uint32_t>(at)) {}
  Word long_run(std::string_view text, NumberForm& form, std::size_t from, bool piece, CutUnit cut);
  // The next piece of a run cut by characters, from at_ to run_end_.
  Word character_piece(std::string_view text);

  std::uint32_t at_;           // where the row's next word may begin
  std::uint32_t run_end_ = 0;  // where a run cut by characters ends, while it is cut
  bool after_cut_ = false, done_ = false;
  bool cut_before_ = false;  // the run cut by characters has put a piece
};

}  // namespace keldy::columns
