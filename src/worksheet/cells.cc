#include "worksheet/cells.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "columns/aligned_scan.h"
#include "columns/column_files.h"
#include "columns/field_scan.h"
#include "columns/layout.h"
#include "columns/row_words.h"
#include "common/byte_scan.h"
#include "console/console.h"
#include "numbers/reading.h"
#include "run/failures.h"
#include "run/notices.h"
#include "run/writer.h"
#include "worksheet/cell_lanes.h"
#include "worksheet/records.h"

namespace keldy::worksheet {
namespace {

using namespace numbers;  // the reading of numbers, inlined into the cell pass

// The longest line piece one read of a column file yields.
constexpr std::size_t kMaxPiece = kMaxLabel + 1;

// The cell pass's buffer: a block of a column file, and room for the line carried over
// from the block before, the longest a column file holds, and for reads of eight bytes
// past the end of the block.
constexpr std::size_t kBlock = 1u << 16;
constexpr std::size_t kCarry = columns::kLongestColumnLine + 64;

// The number or integer cell of a piece of type `type`, when its value reading takes
// every character the typing looked at; false, having written nothing, for a label. The
// piece can be read for 8 bytes past its end.
template <bool ends_in_feed = false>
[[gnu::always_inline]] inline bool write_value(Writer& out, std::uint16_t col, std::uint16_t row,
                                               std::string_view piece, CellType type) {
  // A number or an integer must be read from every character the typing looked at:
  // "1,000" or "12:30" would read as a part of what the word says. Such words stay
  // labels.
  const std::size_t typed = piece.size() - 1;
  if (type == CellType::Number || type == CellType::Integer) {
    const ValueScan v = scan_value<ends_in_feed>(piece);
    if (type == CellType::Number && v.number_end >= typed) {
      put_number(out, col, row, number_of(v, piece));
      return true;
    }
    if (type == CellType::Integer && v.integer_end >= typed) {
      if (const auto small = integer_of(v)) {
        put_integer(out, col, row, *small);
      } else {  // an integer beyond 16 bits keeps its value as a number
        put_number(out, col, row, number_of(v, piece));
      }
      return true;
    }
  }
  return false;
}

// A line longer than the typing looks at that reads whole as a number or an integer
// (white space, one sign, digits, one full stop in a number) is one cell of its whole
// value: a word of up to 255 characters is far inside a double's range, and a longer
// line is the short form of a number word that the word scan found within it.
// True when `line`, its line feed included, was one.
bool write_long_number(Writer& out, std::uint16_t col, std::uint16_t row, std::string_view line) {
  // A line longer than any word is the short form of a long number word (a number
  // when it has a full stop), which the typing would see only the start of.
  const CellType type = line.size() <= kLongestWord + 1            ? parse(line)
                        : line.find('.') == std::string_view::npos ? CellType::Integer
                                                                   : CellType::Number;
  if (type != CellType::Number && type != CellType::Integer) return false;
  const ValueScan v = scan_copy(line);
  const std::size_t typed = line.size() - 1;
  if ((type == CellType::Number ? v.number_end : v.integer_end) < typed) return false;
  if (type == CellType::Integer)
    if (const auto small = integer_of(v)) {
      put_integer(out, col, row, *small);
      return true;
    }
  put_number(out, col, row, number_of(v, line));
  return true;
}

// A typed cell of the options.
void put_typed(Writer& out, std::uint16_t col, std::uint16_t row, const TypedCell& cell) {
  if (cell.kind == TypedCell::Kind::Integer) {
    put_integer(out, col, row, cell.integer, cell.format);
  } else {
    put_number(out, col, row, cell.number, cell.format);
  }
}

// How one column file's cells are written. Labels as their bytes are, or, with
// `encode`, through encode_label, which converts them to the code page and counts what
// they lose. Values as parse() types them, or, with `general`, as the options of
// `typing` do (see type_word), measuring each cell's width where `widest` is given.
template <bool encode, bool general = false>
struct CellPut {
  Writer& out;
  LabelCoding coding;
  LabelLosses& losses;
  ColumnTyping typing{};
  std::uint16_t* widest = nullptr;  ///< the widest cell's characters so far

  [[gnu::always_inline]] void operator()(std::uint16_t col, std::uint16_t row,
                                         std::string_view text) const {
    if constexpr (encode) {
      converted(col, row, text);
    } else {
      put_label(out, col, row, text.substr(0, kMaxLabel));
      if constexpr (general) measure_label(text.substr(0, kMaxLabel));
    }
  }
  // A label of the field modes, in any coding: cut to kMaxLabel bytes, never inside a
  // character, with the cut counted.
  void converted(std::uint16_t col, std::uint16_t row, std::string_view text) const {
    const Label label = encode_label(text, coding);
    losses.add(label);
    put_label(out, col, row, label.text());
    if constexpr (general) measure_label(label.text());
  }

  /// The same, typed by `typing` and measured into `widest` where given.
  CellPut<encode, true> typed(ColumnTyping column_typing, std::uint16_t* column_widest) const {
    return {out, coding, losses, column_typing, column_widest};
  }

  // The number or integer cell of a piece of type `type` (see write_value); false,
  // having written nothing, for a label.
  template <bool ends_in_feed = false>
  [[gnu::always_inline]] bool value(std::uint16_t col, std::uint16_t row, std::string_view piece,
                                    CellType type) const {
    if constexpr (general) {
      return typed_value<ends_in_feed>(col, row, piece, type);
    } else {
      return write_value<ends_in_feed>(out, col, row, piece, type);
    }
  }

  // A line longer than the typing looks at, as write_long_number.
  bool long_number(std::uint16_t col, std::uint16_t row, std::string_view line) const {
    if constexpr (general) {
      // The short form of a long number keeps its full stop: with the decimal comma,
      // that is no number.
      if (typing.labels || (typing.decimal_comma && line.find('.') != std::string_view::npos))
        return false;
      if (!write_long_number(out, col, row, line)) return false;
      measure_number(number_value(line));
      return true;
    } else {
      return write_long_number(out, col, row, line);
    }
  }

  // The short form of a long number of the field modes (see write_tagged): false when the
  // options leave it a label.
  bool takes_long_form(std::string_view form) const {
    if constexpr (general) {
      return !typing.labels && !(typing.decimal_comma && form.find('.') != std::string_view::npos);
    } else {
      return true;
    }
  }

  // A word written as the value the options read it as.
  void measure_word(std::string_view word) const {
    if (widest != nullptr && word.size() + 3 > *widest) measure(type_word(word, typing), word);
  }
  void measure_label(std::string_view text) const {
    if (widest != nullptr && text.size() > *widest)
      *widest = static_cast<std::uint16_t>(
          std::max<std::size_t>(*widest, shown_width(TypedCell{}, text, coding.page == nullptr)));
  }
  void measure_number(double value) const {
    if (widest == nullptr) return;
    TypedCell cell;
    cell.kind = TypedCell::Kind::Number;
    cell.number = value;
    *widest =
        static_cast<std::uint16_t>(std::max<std::size_t>(*widest, shown_width(cell, {}, true)));
  }

 private:
  template <bool ends_in_feed>
  [[gnu::always_inline]] bool typed_value(std::uint16_t col, std::uint16_t row,
                                          std::string_view piece, CellType type) const {
    if (typing.labels) return false;
    const std::string_view word = piece.substr(0, piece.size() - 1);
    // What parse() reads as a number the options read alike, but for the full stop of the
    // decimal comma.
    if ((!typing.decimal_comma || type == CellType::Integer) &&
        write_value<ends_in_feed>(out, col, row, piece, type)) {
      // No cell shows more than three characters beyond its word (`.5` as `0.5`).
      if (widest != nullptr && word.size() + 3 > *widest) [[unlikely]]
        measure(type_word(word, typing), word);
      return true;
    }
    return (typing.numbers || typing.decimal_comma) && typed_label_or_value(col, row, word);
  }
  // A word that parse() leaves a label, or a number of the decimal comma.
  [[gnu::noinline]] bool typed_label_or_value(std::uint16_t col, std::uint16_t row,
                                              std::string_view word) const {
    const TypedCell cell = type_word(word, typing);
    if (cell.kind == TypedCell::Kind::Label) return false;
    put_typed(out, col, row, cell);
    if (widest != nullptr) measure(cell, word);
    return true;
  }
  void measure(const TypedCell& cell, std::string_view word) const {
    *widest = static_cast<std::uint16_t>(
        std::max<std::size_t>(*widest, shown_width(cell, word, coding.page == nullptr)));
  }
};

// A line that begins with a space and is no tagged line of the field modes: a
// placeholder, which makes no cell, or a piece line, a label of its bytes.
template <typename Put>
void put_space_line(std::uint16_t col, std::uint16_t row, std::string_view line, const Put& label) {
  if (const auto piece = columns::piece_of(line)) label(col, row, *piece);
}

// A tagged line of the field modes (see column_files.h) at the start of the `left`
// bytes at `line`: its size, 0 when the bytes hold only part of it, or -1 when it is no
// line of a column file. Its cell is written when it is whole.
template <typename Put>
std::ptrdiff_t write_tagged(Writer& out, std::uint16_t col, std::uint16_t row, const char* line,
                            std::size_t left, const Put& label) {
  const columns::TaggedLine tagged = columns::read_tagged(line, left);
  if (tagged.size <= 0) return tagged.size;
  const std::string_view text = tagged.text;
  if (tagged.tag == columns::kTagWhole) {
    // The whole cell, typed as a word is; its line feed follows it.
    const std::string_view piece(text.data(), text.size() + 1);
    if (!label.value(col, row, piece, parse(piece))) label.converted(col, row, text);
  } else if (tagged.tag == columns::kTagLabel) {
    label.converted(col, row, text);
  } else {
    // The short form of a long number: digits, a full stop in a number, and a minus.
    const ValueScan v = scan_value(text);
    const bool integer = text.find('.') == std::string_view::npos;
    bool written = false;
    if (label.takes_long_form(text)) {
      if (const auto small = integer ? integer_of(v) : std::nullopt) {
        put_integer(out, col, row, *small);
        label.measure_number(*small);
        written = true;
      } else if (const double value = number_of(v, text); std::isfinite(value)) {
        put_number(out, col, row, value);
        label.measure_number(value);
        written = true;
      }
    }
    // Beyond a double's range, or a label by the options: a label of the cell's first bytes.
    if (!written) label.converted(col, row, tagged.head);
  }
  return tagged.size;
}

// Makes the cells of one column file, reading it through `buf`; 0, or the errno of a
// read that failed (EIO for a line longer than any a column file holds). With `tagged`,
// the file may hold the tagged lines of the field modes.
template <bool tagged, typename Read, typename Put>
int parse_column(Read&& read, const Put& label, std::uint16_t col, std::span<char> buf) {
  Writer& out = label.out;
  const std::size_t block = buf.size() - kCarry;
  std::size_t kept = 0;
  std::uint16_t row = 0;
  for (;;) {
    const platform::Result<std::size_t> got =
        read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()) + kept, block));
    if (!got) return got.error();
    const std::size_t end = kept + *got;
    std::size_t at = 0;
    for (;;) {
      if constexpr (tagged) {
        if (columns::begins_tagged(buf.data() + at, end - at)) {
          if (row > kMaxRow) return 0;
          const std::ptrdiff_t size = write_tagged(out, col, row, buf.data() + at, end - at, label);
          if (size < 0 || (size == 0 && *got == 0)) return EIO;  // no line of a column file
          if (size == 0) break;  // the line goes on in the next block
          ++row;
          at += static_cast<std::size_t>(size);
          continue;
        }
        if (at + 1 == end && buf[at] == ' ' && *got != 0) break;  // a tag may follow
      }
      // Lines of up to 15 characters, nearly all of them, are found and typed from their
      // first sixteen bytes, eight characters at a time.
      if (at + columns::kLineReadAhead <= end) {
        const char* const line = buf.data() + at;
        const std::uint64_t v0 = bytes::load8(line);
        int length = -1;
        Tally tally;
        if (const std::uint64_t f0 = bytes::bytes_equal(v0, '\n'); f0 != 0) {
          length = std::countr_zero(f0) / 8;
          tally = tally8(v0, bytes::bytes_before(f0) & kHighBits);
        } else {
          const std::uint64_t v1 = bytes::load8(line + 8);
          if (const std::uint64_t f1 = bytes::bytes_equal(v1, '\n'); f1 != 0) {
            length = 8 + std::countr_zero(f1) / 8;
            tally = tally8(v0, kHighBits) + tally8(v1, bytes::bytes_before(f1) & kHighBits);
          }
        }
        if (length >= 0) {
          if (row > kMaxRow) return 0;
          const std::string_view piece(line, static_cast<std::size_t>(length) + 1);
          if (piece[0] == ' ') [[unlikely]] {
            put_space_line(col, row, piece, label);
          } else if (!label.template value<true>(col, row, piece, type_of(tally))) {
            label(col, row, piece.substr(0, piece.size() - 1));
          }
          ++row;
          at += piece.size();
          continue;
        }
      }
      // A longer line, or one near the block's end: found and typed a character at a
      // time, a line of 254 or more characters on its first 253 unless it reads whole
      // as a number.
      const void* feed = std::memchr(buf.data() + at, '\n', end - at);
      if (feed == nullptr) break;  // the line goes on in the next block
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(feed) - buf.data());
      if (row > kMaxRow) return 0;
      const std::string_view line(buf.data() + at, lf - at + 1);
      const std::string_view piece = line.substr(0, kMaxPiece);
      if (line[0] == ' ') {
        put_space_line(col, row, line, label);
      } else if (!(line.size() > kMaxPiece && label.long_number(col, row, line)) &&
                 !label.value(col, row, piece, parse(piece))) {
        label(col, row, line.substr(0, line.size() - 1));
      }
      ++row;
      at = lf + 1;
    }
    if (*got == 0) {
      // Column files end their last line; anything else is taken as a last piece.
      if (at < end && row <= kMaxRow) {
        const std::string_view piece(buf.data() + at, std::min(end - at, kMaxPiece));
        if (!label.value(col, row, piece, parse(piece)))
          label(col, row, piece.substr(0, piece.size() - 1));
      }
      return 0;
    }
    kept = end - at;
    // No line of a column file is this long.
    if (kept > columns::kLongestColumnLine) return EIO;
    std::memmove(buf.data(), buf.data() + at, kept);
  }
}

// True when `out` holds fewer than two records: then all it holds is still in its
// buffer, which holds more than the longest record.
bool fewer_than_two_records(const Writer& out) {
  if (out.size() > kLongestRecord) return false;
  const std::span<const std::uint8_t> b = out.buffered();
  if (b.size() < kRecordHeader) return true;
  return kRecordHeader + (b[2] | (b[3] << 8u)) >= b.size();
}

}  // namespace

namespace {

// Prints "Parsing data file...", then writes the cells that `cells(out, label)` makes
// onto the worksheet `sheet`, each label through `label`: as its bytes are, or
// converted to the code page of `rules`.
template <typename Cells>
LabelLosses write_sheet(const platform::File& sheet, const Scratch& scratch, const RunState& run,
                        platform::System& sys, const CellRules& rules, Cells&& cells) {
  if (!run.quiet) to_stdout(sys, notice(Notice::Parsing));
  constexpr std::size_t kBuffer = 256u << 10;
  static_assert(kBuffer >= kLongestRecord);
  Writer out = Writer::onto(sys, sheet, scratch.worksheet_path(), Failure::CellsWrite, kBuffer);
  // The sync before the rename then waits only for the last blocks.
  if (scratch.syncs_worksheet()) out.write_back_as_flushed();
  LabelLosses losses;
  if (rules.coding.page != nullptr) {
    cells(out, CellPut<true>{out, rules.coding, losses});
  } else {
    cells(out, CellPut<false>{out, rules.coding, losses});
  }
  // LibreOffice Calc opens no worksheet of fewer than five records. One of fewer than
  // two cells gets two more after them, which set what every worksheet has unset, and
  // which the other readers pass over.
  if (fewer_than_two_records(out)) out.put(kFewCellsRecords);
  out.finish();
  return losses;
}

// The cell pass over the column files 0 to end_col, or their lines in memory:
// `read(column, parse)` hands `parse` a reading of the column's lines, a block at a time.
template <typename ReadColumn>
LabelLosses write_columns(const platform::File& sheet, const Scratch& scratch, const RunState& run,
                          platform::System& sys, const CellRules& rules, ReadColumn&& read) {
  return write_sheet(sheet, scratch, run, sys, rules, [&](Writer&, const auto& label) {
    // One block of a column file and the line carried over from the block before.
    const std::unique_ptr<char[]> buf(new char[kBlock + kCarry]);
    const std::span<char> room(buf.get(), kBlock + kCarry);
    if (rules.widths != nullptr) rules.widths->fill(0);
    for (std::int16_t column = 0; column <= run.end_col; ++column) {
      const auto col = static_cast<std::uint16_t>(column);
      const ColumnTyping typing = column_typing(rules.typing, column);
      if (typing.plain() && rules.widths == nullptr) {
        read(column, [&](auto&& block) {
          return rules.tagged ? parse_column<true>(block, label, col, room)
                              : parse_column<false>(block, label, col, room);
        });
        continue;
      }
      // A column the options type, or measure: no column is narrowed, so only the cells
      // wider than a reader's default are measured.
      std::uint16_t widest = kDefaultWidth;
      const auto typed = label.typed(typing, rules.widths != nullptr ? &widest : nullptr);
      read(column, [&](auto&& block) {
        return rules.tagged ? parse_column<true>(block, typed, col, room)
                            : parse_column<false>(block, typed, col, room);
      });
      if (rules.widths != nullptr) (*rules.widths)[static_cast<std::size_t>(column)] = widest;
    }
  });
}

// A word's cell, from `word`, its `len` characters and the one after them (a space or
// line feed), readable for 16 bytes from its start: as the cell pass makes it of the
// word's line in a column file.
template <bool encode>
[[gnu::always_inline]] inline void write_word(Writer& out, std::uint16_t col, std::uint16_t row,
                                              const char* word, std::size_t len,
                                              const CellPut<encode>& label) {
  const std::string_view line(word, len + 1);
#if defined(__SSE2__)
  if (len < 16 && FLT_EVAL_METHOD == 0) {
    const ShortWord s = short_word(word, len);
    if (s.known) [[likely]] {
      if constexpr (encode) {
        if (s.kind == ShortCell::Label) return label(col, row, std::string_view(word, len));
      }
      put_short_cell(out, s.kind, col, row, s.integer, s.number, word, len);
      return;
    }
    if (s.numeric) {
      ShortWord long_word = s;
      read_long_short_number(word, len, long_word);
      put_short_cell(out, long_word.kind, col, row, long_word.integer, long_word.number, word, len);
      return;
    }
  }
#endif
  if (len < 16) {
    const std::uint64_t v0 = bytes::load8(word);
    Tally tally;
    if (len < 8) {
      tally = tally8(v0, bytes::bytes_before(std::uint64_t{0x80} << (8 * len)) & kHighBits);
    } else {
      const std::uint64_t v1 = bytes::load8(word + 8);
      tally = tally8(v0, kHighBits) +
              tally8(v1, bytes::bytes_before(std::uint64_t{0x80} << (8 * (len - 8))) & kHighBits);
    }
    if (!write_value<true>(out, col, row, line, type_of(tally)))
      label(col, row, std::string_view(word, len));
    return;
  }
  const std::string_view piece = line.substr(0, kMaxPiece);
  if (!(line.size() > kMaxPiece && write_long_number(out, col, row, line)) &&
      !write_value(out, col, row, piece, parse(piece)))
    label(col, row, std::string_view(word, len));
}

// The same for a column that the options type or measure.
template <bool encode>
void write_word(Writer& out, std::uint16_t col, std::uint16_t row, const char* word,
                std::size_t len, const CellPut<encode, true>& label) {
  const std::string_view line(word, len + 1);
  if (label.typing.labels) {
    label(col, row, std::string_view(word, len));
    return;
  }
#if defined(__SSE2__)
  // The short words as the rule without options reads them, but for the full stop of
  // the decimal comma; a word with a letter is a label, as every form of -n has none.
  if (len < 16 && FLT_EVAL_METHOD == 0) {
    ShortWord s = short_word(word, len);
    const bool grouping = s.numeric & s.has_point & label.typing.decimal_comma;
    if (label.typing.decimal_comma && !label.typing.numbers) {
      // With the decimal comma, a full stop groups thousands: one to three digits, not
      // beginning with 0, before it and three after it make the integer of all digits;
      // digits grouped in any other way are a label. Chosen without a branch, as the
      // kind of a word is.
      const bool grouped = (s.whole >= 1) & (s.whole <= 3) & (word[s.from] != '0') & (s.after == 3);
      const bool small = s.digits <= 32767u + s.minus;
      const auto magnitude = static_cast<std::uint16_t>(s.digits);
      const unsigned minus = s.minus;
      const auto integer = static_cast<std::uint16_t>((magnitude ^ (0u - minus)) + minus);
      const std::uint64_t number =
          std::bit_cast<std::uint64_t>(static_cast<double>(s.digits)) | std::uint64_t{minus} << 63u;
      const unsigned kind = 2u * !grouped + static_cast<unsigned>(grouped & !small);
      const std::uint64_t take = 0 - std::uint64_t{grouping};
      s.integer = std::bit_cast<std::int16_t>(static_cast<std::uint16_t>(
          (integer & take) | (std::bit_cast<std::uint16_t>(s.integer) & ~take)));
      s.number =
          std::bit_cast<double>((number & take) | (std::bit_cast<std::uint64_t>(s.number) & ~take));
      s.kind = static_cast<ShortCell>((kind & take) | (static_cast<unsigned>(s.kind) & ~take));
      s.known = s.known | grouping;
    }
    if (s.numeric & !s.known) read_long_short_number(word, len, s);
    // Else the forms of -n read it. As arithmetic: `grouping` follows no pattern.
    if (s.known & !(grouping & label.typing.numbers)) {
      const std::string_view text(word, len);
      if (encode && s.kind == ShortCell::Label) {
        label(col, row, text);
        return;
      }
      put_short_cell(out, s.kind, col, row, s.integer, s.number, word, len);
      if (label.widest != nullptr) {
        if (s.kind == ShortCell::Label) {
          label.measure_label(text);
        } else {
          label.measure_word(text);
        }
      }
      return;
    }
  }
#endif
  const std::string_view piece = line.substr(0, kMaxPiece);
  if (!(line.size() > kMaxPiece && label.long_number(col, row, line)) &&
      !label.value(col, row, piece, parse(piece)))
    label(col, row, std::string_view(word, len));
}

// The word of the kept rows that begins at `from` or past the spaces there, up to the
// space or line feed that ends it: a long number word as the text writes it.
std::string_view written_word(std::string_view text, std::size_t from) {
  while (from < text.size() && text[from] == ' ') ++from;
  std::size_t end = from;
  while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
  return text.substr(from, end - from);
}

// The default mode's cells straight from the kept rows, column by column: each row's
// next word is taken where its last one ended (columns::RowWords), and becomes its cell
// at once.
constexpr std::size_t kRowsAhead = 16;

// The cells of column `col` from `count` rows, `rows` their cursors in the kept rows
// `text`, the first of them row `first_row`, through `label`; a long number word in a
// column kept `as_written` is a label of its text. Everything it reads but the cursors
// comes by value: the records are stored byte by byte, and what could lie under them
// would be read again after each.
template <typename Put>
void gather_column(const Put label, std::string_view text, columns::RowWords* const rows,
                   const std::size_t count, const std::size_t first_row, const std::uint16_t col,
                   const columns::CutUnit cut, const bool as_written, columns::NumberForm& form,
                   std::string& line) {
  Writer& out = label.out;
  for (std::size_t r = 0; r < count; ++r) {
    // Each row's next word lies a line away from the last row's: asked for early, it
    // comes from memory while the rows before are typed.
    if (r + kRowsAhead < count) {
      // The word may reach into the next line of the cache, which its 16-byte load reads.
      const char* const ahead = text.data() + rows[r + kRowsAhead].position();
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 15);
    }
    columns::RowWords& words = rows[r];
    if (words.done()) continue;  // the line has no more words: no cell
    const auto row = static_cast<std::uint16_t>(first_row + r);
    const std::size_t from = words.position();
    const columns::Word w = words.next(text, form, cut);
    if (w.kind == columns::Word::Kind::Plain) [[likely]] {
      write_word(out, col, row, w.text.data(), w.text.size(), label);
    } else if (w.kind == columns::Word::Kind::Piece) {
      label(col, row, w.text);
    } else if (as_written) {  // a long number kept as written, a label cut as any
      label(col, row, written_word(text, from));
    } else {  // a long number's short form, typed as its line in a column file is
      write_word(out, col, row, columns::word_line(line, w.text).data(), w.text.size(), label);
    }
  }
}

// The field modes' cells of a band of the kept records, column by column: each
// record's next field is taken where its last one ended (columns::RowFields), and
// becomes its cell at once, as its line in a column file would. All records on one
// thread, or one band a lane (cell_lanes.h).
template <bool encode>
struct FieldBand {
  std::string_view text;
  std::span<columns::RowFields> rows;  // the band's cursors
  std::size_t first_row;               // the row of rows[0]
  columns::Dialect dialect;
  const CellRules& rules;
  LabelCoding coding;
  LabelLosses& losses;
  ColumnWidths* widths;  // where each column's widest cell of the band goes, if measured
  std::unique_ptr<columns::FieldCopy> copy = std::make_unique<columns::FieldCopy>(dialect);

  // The cells of `column` in the band's records onto `out`.
  void column(Writer& out, std::size_t column) {
    const auto col = static_cast<std::uint16_t>(column);
    const CellPut<encode> plain{out, coding, losses};
    const ColumnTyping typing = column_typing(rules.typing, static_cast<std::int16_t>(column));
    std::uint16_t widest = kDefaultWidth;
    const auto gather = [&](const auto& label) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r + kRowsAhead < rows.size())
          __builtin_prefetch(text.data() + rows[r + kRowsAhead].position());
        columns::RowFields& fields = rows[r];
        if (fields.done()) continue;  // the record has no more fields: no cell
        const auto row = static_cast<std::uint16_t>(first_row + r);
        const columns::FieldCell cell = fields.next(text, dialect, *copy);
        if (cell.kind == columns::FieldCell::Kind::Plain) [[likely]] {
          write_word(out, col, row, cell.text.data(), cell.text.size(), label);
        } else if (cell.kind == columns::FieldCell::Kind::Line) {
          (void)write_tagged(out, col, row, cell.text.data(), cell.text.size(), label);
        }
      }
    };
    if (typing.plain() && widths == nullptr) {
      gather(plain);
    } else {
      gather(plain.typed(typing, widths != nullptr ? &widest : nullptr));
      if (widths != nullptr) (*widths)[column] = widest;
    }
  }
};

// The aligned mode's cells of a band of the kept lines, column by column: each line's
// next cell is placed where its last one ended (columns::RowCells), and becomes its cell
// at once, as its line in a column file would. All lines on one thread, or one band a
// lane (cell_lanes.h).
template <bool encode>
struct AlignedBand {
  std::string_view text;
  std::span<columns::RowCells> rows;  // the band's cursors
  std::size_t first_row;              // the row of rows[0]
  const columns::AlignedLayout& edges;
  const CellRules& rules;
  LabelCoding coding;
  LabelLosses& losses;
  ColumnWidths* widths;  // where each column's widest cell of the band goes, if measured
  std::unique_ptr<columns::AlignedCopy> copy = std::make_unique<columns::AlignedCopy>();

  // The cells of `column` in the band's lines onto `out`.
  void column(Writer& out, std::size_t column) {
    const auto col = static_cast<std::uint16_t>(column);
    const auto at = static_cast<std::int64_t>(column);
    const CellPut<encode> plain{out, coding, losses};
    const ColumnTyping typing = column_typing(rules.typing, static_cast<std::int16_t>(column));
    std::uint16_t widest = kDefaultWidth;
    const auto gather = [&](const auto& label) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r + kRowsAhead < rows.size()) {
          // A cell of the aligned text may reach into the next line of the cache.
          const char* const ahead = text.data() + rows[r + kRowsAhead].position();
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + 64);
        }
        columns::RowCells& cells = rows[r];
        if (cells.column() != at) continue;  // no cell of the line in this column
        const auto row = static_cast<std::uint16_t>(first_row + r);
        const columns::FieldCell cell = cells.take(text, edges, *copy);
        if (cell.kind == columns::FieldCell::Kind::Plain) [[likely]] {
          write_word(out, col, row, cell.text.data(), cell.text.size(), label);
        } else if (cell.kind == columns::FieldCell::Kind::Line) {
          (void)write_tagged(out, col, row, cell.text.data(), cell.text.size(), label);
        }
      }
    };
    if (typing.plain() && widths == nullptr) {
      gather(plain);
    } else {
      gather(plain.typed(typing, widths != nullptr ? &widest : nullptr));
      if (widths != nullptr) (*widths)[column] = widest;
    }
  }
};

// The cells of columns 0 to `end_col` from `rows`, the cursors of the kept rows `bytes`
// long, by bands that `band(rows, first_row, losses, widths)` makes: in lanes where
// they can be had, their losses added to `plain`'s and their widths to `rules`, else
// one band of all rows on one thread, which writes the same bytes.
template <bool encode, typename Cursor, typename MakeBand>
void gather_banded(Writer& out, const CellPut<encode>& plain, std::size_t bytes,
                   std::vector<Cursor>& rows, std::int16_t end_col, const CellRules& rules,
                   MakeBand&& band) {
  const auto columns = static_cast<std::size_t>(end_col + 1);
  if (rules.widths != nullptr) rules.widths->fill(0);
  if (const LanePlan plan = lanes_for(rules.lanes, rows.size(), bytes); plan.lanes > 1) {
    // The lanes start from copies of the rows' cursors; one thread starts from the
    // cursors themselves where the lanes cannot be had.
    bool spread = false;
    try {
      std::vector<Cursor> again(rows);
      const std::vector<RowBand> cut = bands_of(rows.size(), bytes, plan.lanes, plan.first,
                                                [&](std::size_t r) { return rows[r].position(); });
      std::vector<LabelLosses> losses(cut.size());
      std::vector<ColumnWidths> widths(rules.widths != nullptr ? cut.size() : 0);
      using Band = decltype(band(std::span(again), std::size_t{0}, losses[0], rules.widths));
      std::vector<Band> makers;
      makers.reserve(cut.size());
      for (std::size_t i = 0; i < cut.size(); ++i) {
        if (!widths.empty()) widths[i].fill(0);
        makers.push_back(band(std::span(again).subspan(cut[i].from, cut[i].to - cut[i].from),
                              cut[i].from, losses[i], widths.empty() ? nullptr : &widths[i]));
      }
      spread = write_in_lanes(out, std::span(makers), columns, plan.first != 0);
      if (spread) {
        for (std::size_t i = 0; i < cut.size(); ++i) {
          plain.losses.cut += losses[i].cut;
          plain.losses.unmapped += losses[i].unmapped;
          if (rules.widths != nullptr)
            for (std::size_t c = 0; c < rules.widths->size(); ++c)
              (*rules.widths)[c] = std::max((*rules.widths)[c], widths[i][c]);
        }
      }
    } catch (const std::bad_alloc&) {
      // Memory for the lanes, or a thread, could not be had: one thread makes the cells.
      if (out.size() != 0) throw;
    }
    if (spread) return;
    if (rules.widths != nullptr) rules.widths->fill(0);
  }
  auto all = band(std::span(rows), std::size_t{0}, plain.losses, rules.widths);
  for (std::size_t c = 0; c < columns; ++c) all.column(out, c);
}

template <bool encode>
void gather_fields(Writer& out, const CellPut<encode>& plain, std::string_view text,
                   std::int16_t end_col, const columns::Layout& layout, const CellRules& rules) {
  const columns::Dialect dialect = layout.dialect;
  std::vector<columns::RowFields> rows =
      columns::RowFields::rows_of(text, dialect, kMaxRow + 1, layout.record_starts);
  gather_banded(out, plain, text.size(), rows, end_col, rules,
                [&](std::span<columns::RowFields> band, std::size_t first_row, LabelLosses& losses,
                    ColumnWidths* widths) {
                  return FieldBand<encode>{.text = text,
                                           .rows = band,
                                           .first_row = first_row,
                                           .dialect = dialect,
                                           .rules = rules,
                                           .coding = plain.coding,
                                           .losses = losses,
                                           .widths = widths};
                });
}

template <bool encode>
void gather_aligned(Writer& out, const CellPut<encode>& plain, std::string_view text,
                    std::int16_t end_col, const columns::AlignedLayout& edges,
                    const CellRules& rules) {
  std::vector<columns::RowCells> rows = columns::RowCells::rows_of(text, edges, kMaxRow + 1);
  gather_banded(out, plain, text.size(), rows, end_col, rules,
                [&](std::span<columns::RowCells> band, std::size_t first_row, LabelLosses& losses,
                    ColumnWidths* widths) {
                  return AlignedBand<encode>{.text = text,
                                             .rows = band,
                                             .first_row = first_row,
                                             .edges = edges,
                                             .rules = rules,
                                             .coding = plain.coding,
                                             .losses = losses,
                                             .widths = widths};
                });
}

// A band of the kept rows, whose cells are made a column at a time: all rows on one
// thread, or one band a lane (cell_lanes.h).
template <bool encode>
struct WordBand {
  std::string_view text;
  std::span<columns::RowWords> rows;  // the band's cursors
  std::size_t first_row;              // the row of rows[0]
  columns::CutUnit cut;
  const CellRules& rules;
  LabelCoding coding;
  LabelLosses& losses;
  ColumnWidths* widths;  // where each column's widest cell of the band goes, if measured
  columns::NumberForm form{};
  std::string line{};  // a long number's short form and its line feed, and room to read

  // The cells of `column` in the band's rows onto `out`.
  void column(Writer& out, std::size_t column) {
    const auto col = static_cast<std::uint16_t>(column);
    const CellPut<encode> plain{out, coding, losses};
    const ColumnTyping typing = column_typing(rules.typing, static_cast<std::int16_t>(column));
    if (typing.plain() && widths == nullptr) {
      gather_column(plain, text, rows.data(), rows.size(), first_row, col, cut, false, form, line);
    } else {
      // A column the options type, or measure: only cells wider than a reader's default.
      std::uint16_t widest = kDefaultWidth;
      gather_column(plain.typed(typing, widths != nullptr ? &widest : nullptr), text, rows.data(),
                    rows.size(), first_row, col, cut, typing.labels, form, line);
      if (widths != nullptr) (*widths)[column] = widest;
    }
  }
};

template <bool encode>
void gather_words(Writer& out, const CellPut<encode>& plain, std::string_view text,
                  std::int16_t end_col, columns::CutUnit cut, const CellRules& rules) {
  std::vector<columns::RowWords> rows = columns::RowWords::rows_of(text, kMaxRow + 1);
  gather_banded(out, plain, text.size(), rows, end_col, rules,
                [&](std::span<columns::RowWords> band, std::size_t first_row, LabelLosses& losses,
                    ColumnWidths* widths) {
                  return WordBand<encode>{.text = text,
                                          .rows = band,
                                          .first_row = first_row,
                                          .cut = cut,
                                          .rules = rules,
                                          .coding = plain.coding,
                                          .losses = losses,
                                          .widths = widths};
                });
}

}  // namespace

LabelLosses write_cells(const platform::File& sheet, const RunState& run, Scratch& scratch,
                        platform::System& sys, const CellRules& rules) {
  return write_columns(sheet, scratch, run, sys, rules, [&](std::int16_t column, auto&& parse) {
    const std::string name = column_file_name(column);
    auto in = scratch.open_in_work_directory(name, platform::Mode::Read);
    if (!in) stop(Failure::CellsColumnOpen, {name, platform::reason(in.error())});
    const int e = parse([&](std::span<std::uint8_t> into) { return sys.read(*in, into); });
    (void)sys.close(*in);  // read only: nothing to lose
    if (e != 0) stop(Failure::CellsColumnRead, {name, platform::reason(e)});
  });
}

LabelLosses write_held_cells(const platform::File& sheet, const RunState& run,
                             const columns::HeldText& held, Scratch& scratch, platform::System& sys,
                             const CellRules& rules) {
  const std::string_view kept = held.text->text();
  if (held.layout.kind == columns::Layout::Kind::Words)
    return write_sheet(sheet, scratch, run, sys, rules, [&](Writer& out, const auto& label) {
      gather_words(out, label, kept, run.end_col, held.layout.cut, rules);
    });
  if (held.layout.kind == columns::Layout::Kind::Fields)
    return write_sheet(sheet, scratch, run, sys, rules, [&](Writer& out, const auto& label) {
      gather_fields(out, label, kept, run.end_col, held.layout, rules);
    });
  return write_sheet(sheet, scratch, run, sys, rules, [&](Writer& out, const auto& label) {
    gather_aligned(out, label, kept, run.end_col, *held.layout.edges, rules);
  });
}

}  // namespace keldy::worksheet
