// Records of fields, for the delimited modes: each record a row, each of its fields a
// column. The text comes a block at a time and the splitter keeps its place across
// blocks, so that a field or a quote may go on in the next block; it never holds more
// of the text than one field's first bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columns/number_form.h"
#include "run/state.h"

namespace keldy::columns {

/// How fields are told apart: the byte that ends one, and whether quotes are read.
struct Dialect {
  char delimiter = '\t';
  /// Quoting as RFC 4180 writes it, with `"`: a field whose first byte after spaces is
  /// a quote runs to its closing quote, `""` inside it being one quote. A `=` right
  /// before such a quote, as spreadsheet programs write text that looks like a number
  /// (`="00501"`), makes the field a label whatever it reads as.
  bool quoted = false;
};

/// The message that refuses a delimiter value, as given: "keldy: invalid delimiter 'C'"
/// (no line feed); nullopt for a value of exactly one byte that is not a space, `"`,
/// CR, LF or NUL, which is then the delimiter.
std::optional<std::string> delimiter_error(std::string_view value);

/// The bytes of a cell that a field hands on, at most: room for the first kMaxLabel
/// characters of a label in four bytes each, the most UTF-8 spends on one, so that
/// the label can be converted to a code page and cut to kMaxLabel bytes from these.
inline constexpr std::size_t kHeldBytes = 1024;

/// One field of a record.
///
/// Its cell: spaces outside the quotes at either end are not part of it; spaces inside
/// the quotes, and between words, are. A quoted field's cell is the text inside its
/// quotes (`""` read as one quote), then the bytes between the closing quote and the
/// delimiter. An unquoted field with nothing but spaces makes no cell; a quoted one
/// with nothing in its quotes makes an empty label.
struct Field {
  std::int64_t record = 0;  ///< the row: the records before this field's, from 0
  std::int64_t column = 0;  ///< the fields before it in its record, from 0
  bool quoted = false;      ///< it began with a quote (after spaces)
  bool as_text = false;     ///< it began with `="`: its cell is a label, whatever it reads as
  /// The cell's bytes: all of them when `size` is at most kHeldBytes, else the first
  /// kHeldBytes. A line feed follows them, and the 16 bytes from their start can be read.
  std::string_view text;
  std::uint64_t size = 0;  ///< bytes in the whole cell
  /// Only for a cell longer than kMaxLabel: the short form of the number that the whole
  /// cell reads as (see NumberForm); empty when it reads as none.
  std::string_view number;

  bool makes_cell() const { return quoted || size > 0; }
};

/// What takes the fields, one call each, in the order of the text; the views in the
/// field last until the call returns.
class FieldSink {
 public:
  virtual void field(const Field& f) = 0;

 protected:
  ~FieldSink() = default;
};

/// Cuts text into records and fields: plain (`-t`, `-d C`: every delimiter ends a
/// field, every line feed a record) or quoted (`--csv`: the same outside quotes; the
/// delimiter and line feeds inside quotes are part of the field, so a record may span
/// lines).
///
/// It is fed the text as a platform::TextReader hands it out (rest()): carriage
/// returns and NUL bytes dropped, the text ended at a Ctrl-Z, the byte-order mark at its
/// start skipped. Every field is handed on, those that make no cell included, so that
/// the highest column counts them as the word scan counts its words.
class RecordSplitter {
 public:
  /// Without `keep_text`, the fields handed on have their record, column, size and
  /// quoted alone (no text, no number): what the counts need, found faster.
  RecordSplitter(Dialect dialect, FieldSink& sink, bool keep_text = true);
  /// One that hands on no field: what it counts (record_ends(), most_fields(),
  /// longest_field(), open_quote_line(), the starts) is all it finds.
  explicit RecordSplitter(Dialect dialect);

  /// Where feed_some() pauses: never, after the next field, or after the next record.
  enum class Pause { None, Field, Record };

  /// The next bytes of the text, any number of them.
  void feed(std::string_view text) { (void)feed_some(text, Pause::None); }
  /// The same, pausing right after the field or record that `until` says where it ends
  /// among these bytes: the bytes taken, all of them where it does not end there.
  std::size_t feed_some(std::string_view text, Pause until);
  /// After feed_some(): whether it paused, and whether the last field it handed on
  /// ended its record.
  bool paused() const { return paused_; }
  bool ended_record() const { return ended_record_; }
  /// Takes the text again from the start of a record or of a field (the next field of a
  /// record, whose first bytes are the ones fed next), as a splitter newly made does.
  void restart();
  /// The end of the text: hands on the last field, and the last record when the text
  /// does not end in a line feed. A quote still open ends there.
  void finish();

  /// The line feeds that ended a record so far (not those inside quotes): the count of
  /// line ends that the dimensions and the report are figured from.
  std::int64_t record_ends() const { return record_ends_; }
  /// After finish(): the line, from 1, of the quote that the text ended in; 0 when
  /// every quote closed.
  std::int64_t open_quote_line() const { return open_quote_line_; }
  /// The highest index of a field in any record so far, from 0.
  std::int64_t most_fields() const { return most_column_; }
  /// The most bytes between two ends of a field outside quotes (delimiters and line
  /// feeds, the start and the end of the text), its spaces and quotes included.
  std::uint64_t longest_field() const { return longest_; }
  /// From now on, where each record after the first begins (after the line feed that
  /// ends the one before) goes to `starts`, for the first kMaxRow of them.
  void keep_starts(std::vector<std::uint32_t>* starts) { starts_ = starts; }

 private:
  enum class State {
    FieldStart,  // spaces before a field are passed over
    Unquoted,    // up to the delimiter or the line feed; also after a closing quote
    EqualsSeen,  // a `=` first in the field: a quote after it makes the field text
    Quoted,      // inside the quotes
    QuoteSeen,   // a quote inside the quotes: the closing one, or the first of `""`
  };

  std::size_t split(std::string_view text, Pause until);  // the rule, a state at a time
  void count(std::string_view text);
  void count_plain(std::string_view text);
  void count_end(std::uint64_t at, bool feed);
  void take(const char* bytes, std::size_t n);
  void take_unquoted(const char* bytes, std::size_t n);
  void end_field();
  void hand_on();  // the field to the sink
  void end_record();
  // A field ends at byte `at` of the text, a delimiter or line feed outside quotes, or
  // its end.
  void boundary(std::uint64_t at) {
    longest_ = std::max(longest_, at - mark_);
    mark_ = at + 1;
  }

  Dialect dialect_;
  FieldSink* sink_ = nullptr;
  bool keep_text_;
  State state_ = State::FieldStart;
  // The cell's first bytes, and room after them for its line feed and the 16 bytes of
  // Field::text's promise.
  std::array<char, kHeldBytes + 17> held_{};
  std::size_t held_size_ = 0;   // bytes of the field in held_
  std::uint64_t length_ = 0;    // bytes of the field taken, spaces at its end included
  std::uint64_t cell_end_ = 0;  // where its cell ends: after its last byte no space to drop
  bool quoted_ = false;
  bool as_text_ = false;
  bool long_ = false;          // the field outgrew held_: form_ follows its bytes as they come
  bool in_record_ = false;     // a byte of the record taken since the last record ended
  std::uint64_t fed_ = 0;      // bytes of the text before those being fed
  std::uint64_t mark_ = 0;     // where the field began
  std::uint64_t longest_ = 0;  // the most bytes between two ends
  std::int64_t most_column_ = 0;
  std::vector<std::uint32_t>* starts_ = nullptr;
  Pause pause_ = Pause::None;
  bool paused_ = false, ended_record_ = false;
  std::int64_t record_ = 0, column_ = 0;
  std::int64_t line_ = 1, quote_line_ = 0, record_ends_ = 0, open_quote_line_ = 0;
  NumberForm number_;
};

/// The warning at the end of a text that ended inside a quote opened on `line`:
/// "Warning: the quote opened on line {} is never closed\n".
std::string open_quote_warning(std::int64_t line);

}  // namespace keldy::columns
