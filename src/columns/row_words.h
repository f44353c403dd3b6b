// The word rule of the default mode, written once: what ends a word, what a run longer
// than a word becomes, and the cursor that takes a row's words one after another from
// characters held in memory. The analysis counts long runs by it; the word scan of the
// column files takes every word with one cursor from a window of the text; the cells
// of the kept rows are made with a cursor for each row: each row's next word is taken
// where its last one ended, so that the cells can be made column by column straight
// from the kept text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "columns/layout.h"
#include "columns/number_form.h"
#include "common/byte_scan.h"
#include "common/utf8.h"
#include "run/state.h"

namespace keldy::columns {

/// A space or a line feed ends a word; spaces between words are passed over.
constexpr bool ends_word(char c) { return c == ' ' || c == '\n'; }
/// The bytes of the eight in `v` that end a word, marked as bytes::bytes_equal marks them.
inline std::uint64_t word_ends(std::uint64_t v) {
  return bytes::bytes_equal(v, ' ') | bytes::bytes_equal(v, '\n');
}

/// The words into which a run of `length` characters without a space or line feed is
/// cut, where it is cut: one of up to 255 characters, then, after the dropped 256th, the
/// rest as words of their own, cut again in the same way.
constexpr std::int64_t words_of_run(std::int64_t length) { return 1 + (length - 1) / 256; }

/// A run of more than kLongestWord characters, its bytes given in order in any number of
/// parts: one word where it reads whole as a number within a double's range, else cut
/// into words_of_run() of its characters. A character is a byte, or with
/// CutUnit::Characters what a code page holds in one byte (utf8::Characters). The short
/// form is built in `form`.
class LongRun {
 public:
  LongRun(NumberForm& form, CutUnit cut) : form_(&form), cut_(cut) { reset(); }
  /// A new run, of no bytes yet.
  void reset() {
    form_->reset();
    characters_.reset();
    size_ = 0;
  }
  void add(std::string_view bytes) {
    form_->add(bytes.data(), bytes.size());
    size_ += bytes.size();
    if (cut_ == CutUnit::Characters) characters_.add(bytes, [](std::string_view) {});
  }
  /// Once, after the run's last bytes: its short form, which `form` holds, where the run
  /// is one number word; empty where it is cut.
  std::string_view number() { return form_->finite_form(size_); }
  /// Once, after number() found none: the words the run is cut into.
  std::int64_t words() {
    if (cut_ == CutUnit::Bytes) return words_of_run(static_cast<std::int64_t>(size_));
    characters_.finish([](std::string_view) {});
    return words_of_run(static_cast<std::int64_t>(characters_.count()));
  }

 private:
  NumberForm* form_;
  CutUnit cut_;
  std::uint64_t size_ = 0;
  utf8::Characters characters_;  // with CutUnit::Characters
};

/// One word of a row.
struct Word {
  enum class Kind : std::uint8_t {
    Plain,   ///< typed as a word is: `text` lies in the kept text, a space or line feed after it
    Piece,   ///< a piece of a cut run: a label of `text`, whatever it reads as
    Number,  ///< a run longer than 255 characters that is a number: `text` its short form
    More,    ///< none yet: the word goes on past the characters given (see RowWords::next)
  };
  Kind kind = Kind::Plain;
  std::string_view text;
};

/// Where one row stands in characters held in memory, followed by line feeds that can be
/// read (KeptText::text()). Spaces are passed over, so that a word's column is its
/// position on its line; every pass yields a word, the empty one included (a blank line,
/// spaces at the end of a line). A run longer than 255 characters is one word where it
/// reads whole as a number within a double's range (its short form, see LongRun), else
/// cut after 255 characters, its 256th dropped and the rest cut again in the same way,
/// each piece a label. With CutUnit::Characters a run of 255 bytes or more is cut only
/// where it has more than 255 characters, never inside one, and is one plain word where
/// it has no more.
class RowWords {
 public:
  /// A cursor for every row of `text`: one for each line up to `max_rows`, the part
  /// after the last line feed included.
  static std::vector<RowWords> rows_of(std::string_view text, std::size_t max_rows);
  /// A cursor on a row whose next word may begin at `at`.
  static RowWords from(std::size_t at) { return RowWords(at); }
  /// A cursor on the run of more than 255 characters from `from` to `end`, known to be
  /// no number: its pieces come first.
  static RowWords cut_run(std::size_t from, std::size_t end) {
    RowWords cursor(from);
    cursor.run_end_ = static_cast<std::uint32_t>(end);
    return cursor;
  }

  /// True once the row's last word was taken: the line ended.
  bool done() const { return done_; }
  /// True while the pieces of a cut run are being taken.
  bool cutting() const { return run_end_ != 0; }
  /// Where in the text the row's next word may begin.
  std::size_t position() const { return at_; }
  /// The same place in a text whose first `by` characters are dropped.
  void drop_before(std::size_t by) {
    at_ -= static_cast<std::uint32_t>(by);
    if (run_end_ != 0) run_end_ -= static_cast<std::uint32_t>(by);
  }

  /// The row's next word; `form` holds a long number's short form until the next call.
  /// `more`: the text goes on past `text`, which may then end inside the word: the word
  /// is Kind::More, and the cursor stands where it begins, after the spaces before it.
  [[gnu::always_inline]] Word next(std::string_view text, NumberForm& form, CutUnit cut,
                                   bool more = false) {
    if (run_end_ != 0) [[unlikely]]
      return piece(text, cut);
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::size_t p = at_;
    while (s[p] == ' ') ++p;  // the line feeds after the text end this too
    // The word ends at a space or line feed within 255 characters, or is a long run.
    std::size_t q = p;
    for (;;) {
      const std::uint64_t ends = word_ends(bytes::load8(s + q));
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
      if (more) [[unlikely]]
        return wait_at(p);
      done_ = true;
    } else if (ends_word(s[q])) {
      done_ = s[q] == '\n';
      at_ = static_cast<std::uint32_t>(q + 1);
    } else [[unlikely]] {
      return long_run(text, form, p, cut, more);
    }
    return {Word::Kind::Plain, word};
  }

 private:
  explicit RowWords(std::size_t at) : at_(static_cast<std::uint32_t>(at)) {}
  Word long_run(std::string_view text, NumberForm& form, std::size_t from, CutUnit cut, bool more);
  Word wait_at(std::size_t at) {
    at_ = static_cast<std::uint32_t>(at);
    return {Word::Kind::More, {}};
  }
  // The next piece of the cut run from at_ to run_end_.
  Word piece(std::string_view text, CutUnit cut);

  std::uint32_t at_;           // where the row's next word may begin
  std::uint32_t run_end_ = 0;  // where the run being cut ends, while it is cut
  bool done_ = false;
  bool cut_before_ = false;  // the run being cut has given a piece
};

}  // namespace keldy::columns
