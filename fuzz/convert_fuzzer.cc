// Arbitrary bytes through the whole conversion over the in-memory system, once with
// each split: the first byte chooses the options (the mode and the code page, see
// options_of), the rest is the text file. Traps unless each worksheet decodes
// strictly, keeps its cells inside its own dimensions and its labels within 253 bytes,
// holds word j of text line i (field j of record i in the field modes) at column j,
// row i, with its cell, and leaves nothing behind; and unless both splits and the cells
// made from the rows kept in memory give the same worksheet, byte for byte; and unless
// the worksheet comes back cell for cell through wq1dump's CSV read by `--csv` (where its
// labels are in a code page, or UTF-8 throughout); and unless, with every column kept as
// labels and the widths written, each cell is the label of its word or field, and, with
// the numbers as people write them (and the decimal comma where a comma ends no field),
// each cell that was a number is as it was.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columns/aligned_layout.h"
#include "columns/analysis.h"
#include "columns/column_files.h"
#include "columns/delimited.h"
#include "common/utf8.h"
#include "driver/run.h"
#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"
#include "support/fake_system.h"
#include "worksheet/cells.h"
#include "worksheet/code_page.h"
#include "worksheet/column_list.h"
#include "worksheet/decode.h"
#include "worksheet/records.h"
#include "worksheet/stream.h"
#include "wq1dump/csv.h"
#include "wq1dump/reader.h"

namespace keldy {
namespace {

const std::string kText = "in.txt", kSheet = "out.wq1";

// What keldy wrote on standard error in the current conversion, for the report.
std::string keldy_stderr;

[[noreturn]] void fault(std::string_view what, std::string_view detail = {}) {
  if (!keldy_stderr.empty())
    std::fprintf(stderr, "convert_fuzzer: keldy wrote on standard error:\n%s\n",
                 keldy_stderr.c_str());
  std::fprintf(stderr, "convert_fuzzer: %.*s%s%.*s\n", static_cast<int>(what.size()), what.data(),
               detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  __builtin_trap();
}

// The worksheet a whole run writes for `text`, after checking that it left nothing
// else behind.
std::string convert(const std::string& text, const driver::Conversion& conversion,
                    columns::SplitMode mode, std::size_t read_size) {
  testing::FakeSystem sys;
  sys.read_size = read_size;
  sys.files[kText] = text;
  {
    RunState run;
    Scratch scratch(sys);
    try {
      driver::convert(kText, kSheet, run, scratch, sys, mode, conversion);
    } catch (const Stopped& s) {
      keldy_stderr = sys.streams.err();
      fault("the conversion stopped", s.text);  // the fake fails none of it
    }
  }
  keldy_stderr = sys.streams.err();
  if (!sys.directories.empty()) fault("the work directory was not removed");
  if (sys.files.size() != 2 || sys.files.count(kSheet) == 0)
    fault("files other than the text and the worksheet were left");
  if (sys.files.at(kText) != text) fault("the text file was changed");
  return sys.files.at(kSheet);
}

// What the worksheet for a text must hold, worked out from the text alone: its last
// column and row, and the word at each place that makes a cell.
struct Expected {
  std::int16_t last_col = 0, last_row = 0;
  /// A word, or a piece of a cut run: a label whatever it reads as.
  struct Word {
    std::string text;
    bool piece = false;
  };
  std::map<std::pair<std::uint16_t, std::uint16_t>, Word> words;  // (column, row)
  /// The field modes: the field at each place, its text, its size and its number's
  /// short form, as the record splitter cuts them.
  struct Kept {
    std::string text;
    std::uint64_t size = 0;
    std::string number;
    bool as_text = false;  ///< written `="..."`: a label whatever it reads as
  };
  std::map<std::pair<std::uint16_t, std::uint16_t>, Kept> fields;
  bool by_field = false;
};

// The text as keldy reads it; `old_mac` for the field modes and the aligned mode, which
// read a text whose first CR or LF is a CR alone with each CR not followed by a LF as a
// line feed, NUL bytes between the two passed over.
std::string as_read(std::string_view raw, bool old_mac = false) {
  // A byte-order mark at the very start is no text.
  if (raw.starts_with("\xEF\xBB\xBF")) {
    raw.remove_prefix(3);
  } else if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF")) {
    raw.remove_prefix(2);
  }
  raw = raw.substr(0, raw.find('\x1a'));  // Ctrl-Z ends it
  // Whether a LF follows the CR at `i`, the NULs after it dropped.
  const auto lf_after = [&](std::size_t i) {
    const std::size_t next = raw.find_first_not_of('\0', i + 1);
    return next != std::string_view::npos && raw[next] == '\n';
  };
  const std::size_t first_end = raw.find_first_of("\r\n");
  old_mac = old_mac && first_end != std::string_view::npos && raw[first_end] == '\r' &&
            !lf_after(first_end);
  std::string text;  // as DOS text: CR and NUL dropped
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r' && old_mac && !lf_after(i)) text += '\n';
    if (c != '\r' && c != '\0') text += c;
  }
  return text;
}

// True when all of `s` reads as an integer or a number: white space, one sign, then
// digits, with at most one full stop.
bool reads_as_number(const std::string& s) {
  std::size_t at = 0;
  while (at < s.size() && (s[at] == ' ' || (s[at] >= 9 && s[at] <= 13))) ++at;
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  std::size_t digits = 0, stops = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    digits += s[i] >= '0' && s[i] <= '9';
    stops += s[i] == '.';
  }
  return digits > 0 && stops <= 1 && at + digits + stops == s.size();
}

// True when a run longer than 255 characters is one number cell: it reads whole as a
// number within a double's range.
bool is_long_number(const std::string& run) {
  return reads_as_number(run) && std::isfinite(std::strtod(run.c_str(), nullptr));
}

// `by_characters`: the labels go to a code page, and the cut counts its characters.
Expected expect(std::string_view raw, bool by_characters) {
  const std::string text = as_read(raw);
  // A line's boundaries are its runs of spaces: a space at the start of a line counts.
  std::int64_t rows = 0, widest = 0, runs = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && (i == 0 || text[i - 1] != ' ')) ++runs;
    if (text[i] == '\n') {
      ++rows;
      widest = std::max(widest, runs);
      runs = 0;
    }
  }
  widest = std::max(widest, runs);

  // Every word at its place: a run of more than 255 characters that reads whole as a
  // number within a double's range is one word; any other is cut after 255, its 256th
  // dropped, and the rest is the next word, and each of these pieces is a label. A
  // character is a byte, or by_characters a UTF-8 character or a byte that begins none.
  const auto next_character = [&](std::size_t at) {
    if (!by_characters) return at + 1;
    return at +
           std::max<std::size_t>(utf8::character_length(std::string_view(text).substr(at, 4)), 1);
  };
  const auto characters = [&](std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (; from < to; from = next_character(from)) ++n;
    return n;
  };
  struct Placed {
    std::int64_t col, row;
    Expected::Word word;
  };
  std::vector<Placed> placed;
  std::size_t at = 0, cut_run_end = 0;
  std::int64_t row = 0, col = 0;
  for (;;) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    const std::size_t run_end = std::min(text.find_first_of(" \n", start), text.size());
    bool piece = start < cut_run_end;
    if (!piece && run_end - start > 255) {
      if (is_long_number(text.substr(start, run_end - start))) {
        at = run_end;
      } else if (characters(start, run_end) > 255) {
        cut_run_end = run_end;
        piece = true;
      }
    }
    for (std::size_t n = 0; at < text.size() && n < 255 && text[at] != ' ' && text[at] != '\n'; ++n)
      at = next_character(at);
    placed.push_back({col, row, {text.substr(start, at - start), piece && at > start}});
    // A word of some characters widens the worksheet to its column.
    if (at > start) widest = std::max(widest, col);
    ++col;
    if (at == text.size()) break;
    if (text[at] == '\n') {
      ++row;
      col = 0;
    }
    // the space, the line feed, or the dropped 256th character of a long run
    at = text[at] == ' ' || text[at] == '\n' ? at + 1 : next_character(at);
  }
  Expected e;
  e.last_row = static_cast<std::int16_t>(std::min<std::int64_t>(rows, kMaxRow));
  e.last_col = static_cast<std::int16_t>(std::min<std::int64_t>(widest, kMaxCol));
  for (const Placed& p : placed)
    if (p.row <= e.last_row && p.col <= e.last_col)
      e.words[{static_cast<std::uint16_t>(p.col), static_cast<std::uint16_t>(p.row)}] = p.word;
  return e;
}

// What the first byte of an input says: bits 0-1 the mode (words, tabs, quoted commas,
// semicolons; aligned columns in place of the semicolons when bit 4 is set), bits 2-3
// the code page (UTF-8, 437, 850, 1252).
driver::Conversion options_of(std::uint8_t byte) {
  driver::Conversion c;
  const unsigned mode = byte & 3u;
  if (mode == 3 && (byte & 0x10u) != 0) {
    c.layout.kind = columns::Layout::Kind::Aligned;
  } else if (mode != 0) {
    c.layout.kind = columns::Layout::Kind::Fields;
    c.layout.dialect = mode == 1   ? columns::Dialect{'\t', false}
                       : mode == 2 ? columns::Dialect{',', true}
                                   : columns::Dialect{';', false};
  }
  static constexpr const char* kPages[] = {"utf-8", "437", "850", "1252"};
  c.coding = *worksheet::parse_coding(kPages[(byte >> 2) & 3u]);
  return c;
}

// The fields of the text as the record splitter cuts them, at their places.
Expected expect_fields(std::string_view raw, columns::Dialect dialect) {
  const std::string text = as_read(raw, true);
  struct Keep final : columns::FieldSink {
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, Expected::Kept>> kept;
    std::int64_t last_col = 0;
    void field(const columns::Field& f) override {
      last_col = std::max(last_col, f.column);
      if (f.makes_cell())
        kept.push_back({{f.column, f.record},
                        {std::string(f.text), f.size, std::string(f.number), f.as_text}});
    }
  } keep;
  columns::RecordSplitter splitter(dialect, keep);
  splitter.feed(text);
  splitter.finish();
  Expected e;
  e.by_field = true;
  e.last_row = static_cast<std::int16_t>(std::min<std::int64_t>(splitter.record_ends(), kMaxRow));
  e.last_col = static_cast<std::int16_t>(std::min<std::int64_t>(keep.last_col, kMaxCol));
  for (const auto& [place, field] : keep.kept)
    if (place.second <= e.last_row && place.first <= e.last_col)
      e.fields[{static_cast<std::uint16_t>(place.first),
                static_cast<std::uint16_t>(place.second)}] = field;
  return e;
}

// The cells of the text as the aligned layout finds them over its two readings, at
// their places, as fields are.
Expected expect_aligned(std::string_view raw) {
  const std::string text = as_read(raw, true);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = std::min(text.find('\n', at), text.size());
    lines.push_back(std::string_view(text).substr(at, feed - at));
    at = feed + 1;
  }
  columns::AlignedLayout layout;
  for (const std::string_view line : lines) layout.add_line(line);
  layout.finish();
  Expected e;
  e.by_field = true;
  const auto feeds = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  e.last_row = static_cast<std::int16_t>(std::min<std::int64_t>(feeds, kMaxRow));
  const auto columns = static_cast<std::int64_t>(layout.columns());
  e.last_col = static_cast<std::int16_t>(
      std::min<std::int64_t>(std::max<std::int64_t>(columns - 1, 0), kMaxCol));
  std::vector<columns::AlignedCell> cells;
  for (std::size_t i = 0; i < lines.size() && i <= static_cast<std::size_t>(kMaxRow); ++i) {
    layout.cells(i, lines[i], cells);
    for (const columns::AlignedCell& cell : cells) {
      if (cell.column > static_cast<std::size_t>(e.last_col)) continue;
      Expected::Kept kept{
          std::string(cell.text.substr(0, columns::kHeldBytes)), cell.text.size(),
          cell.text.size() > kMaxLabel ? columns::number_form(cell.text) : std::string()};
      e.fields[{static_cast<std::uint16_t>(cell.column), static_cast<std::uint16_t>(i)}] = kept;
    }
  }
  return e;
}

void check_label(const worksheet::Cell& cell, const std::string& want, std::string_view what) {
  if (cell.kind != worksheet::CellKind::Label || cell.prefix != '\'' || cell.text != want)
    fault(what);
}

void check_cell(const worksheet::Cell& cell, const Expected::Word& placed,
                worksheet::LabelCoding coding) {
  const std::string& word = placed.text;
  // In a code page, the whole word converted and cut there; without one, its bytes.
  const std::string label = coding.page == nullptr
                                ? word.substr(0, worksheet::kMaxLabel)
                                : std::string(worksheet::encode_label(word, coding).text());
  if (placed.piece) return check_label(cell, label, "a piece of a cut run has another cell");
  if (word.size() > 255 && reads_as_number(word)) {  // a long number, read whole
    const double v = std::strtod(word.c_str(), nullptr);
    if (word.find('.') == std::string::npos && v >= -32768 && v <= 32767) {
      if (cell.kind != worksheet::CellKind::Integer || cell.integer != v)
        fault("a long word that is an integer has another cell", word);
    } else if (cell.kind != worksheet::CellKind::Number ||
               std::bit_cast<std::uint64_t>(cell.number) != std::bit_cast<std::uint64_t>(v)) {
      fault("a long word that is a number has another cell", word);
    }
    return;
  }
  // The typing looks at a word's first 253 characters. It is an integer or a number
  // only when all of them read as one: white space, one sign, then digits, with one
  // full stop in a number. A word of 254 or 255 characters that reads whole as one is
  // read whole.
  const bool long_number = word.size() > 253 && reads_as_number(word);
  const std::string typed = long_number ? word : word.substr(0, 253);
  std::size_t at = 0;
  while (at < typed.size() && (typed[at] == ' ' || (typed[at] >= 9 && typed[at] <= 13))) ++at;
  const bool minus = at < typed.size() && typed[at] == '-';
  if (at < typed.size() && (typed[at] == '-' || typed[at] == '+')) ++at;
  std::size_t digits = 0, stops = 0;
  for (std::size_t i = at; i < typed.size(); ++i) {
    digits += typed[i] >= '0' && typed[i] <= '9';
    stops += typed[i] == '.';
  }
  const bool whole = digits > 0 && at + digits + stops == typed.size();
  // The cell pass reads a word of 254 or more characters as its first 253 and the
  // character after them.
  const std::string piece = word.size() < 254 || long_number ? word + "\n" : word.substr(0, 254);
  if (whole && stops == 0) {
    // The integer reading goes on into the 254th character, which the typing does not
    // look at, when that is a digit too: 252 zeros, 1 and 5 read 15.
    const std::string read =
        !long_number && word.size() >= 254 && word[253] >= '0' && word[253] <= '9'
            ? word.substr(0, 254)
            : typed;
    long v = 0;  // held far enough past 16 bits to tell, whatever the digits
    for (std::size_t i = at; i < read.size(); ++i) v = std::min(v * 10 + (read[i] - '0'), 99999L);
    if (minus) v = -v;
    if (v >= -32768 && v <= 32767) {
      if (cell.kind != worksheet::CellKind::Integer || cell.integer != v)
        fault("a word that is an integer has another cell", word);
      return;
    }
  }
  if (whole && stops <= 1) {
    if (cell.kind != worksheet::CellKind::Number ||
        std::bit_cast<std::uint64_t>(cell.number) !=
            std::bit_cast<std::uint64_t>(worksheet::number_value(piece)))
      fault("a word that is a number has another cell", word);
    return;
  }
  check_label(cell, label, "a word that is a label has another cell");
}

// A field is typed whole, whatever its length: white space, one sign, digits with at
// most one full stop, a digit among them, is a number, in -32768..32767 without a full
// stop an integer; a number beyond a double's range, or any other field, a label.
void check_field(const worksheet::Cell& cell, const Expected::Kept& f,
                 worksheet::LabelCoding coding) {
  std::string number = f.size > 253 ? f.number : std::string();
  if (f.size <= 253 && !f.as_text) {
    std::size_t at = 0;
    while (at < f.text.size() && (f.text[at] == ' ' || (f.text[at] >= 9 && f.text[at] <= 13))) ++at;
    std::size_t sign = at < f.text.size() && (f.text[at] == '-' || f.text[at] == '+') ? 1 : 0;
    std::size_t digits = 0, stops = 0;
    for (std::size_t i = at + sign; i < f.text.size(); ++i) {
      digits += f.text[i] >= '0' && f.text[i] <= '9';
      stops += f.text[i] == '.';
    }
    if (digits > 0 && stops <= 1 && at + sign + digits + stops == f.text.size())
      number = f.text.substr(at);
  }
  if (!number.empty()) {
    const double v = std::strtod(number.c_str(), nullptr);
    if (std::isfinite(v)) {
      if (number.find('.') == std::string::npos && v >= -32768 && v <= 32767) {
        if (cell.kind != worksheet::CellKind::Integer || cell.integer != v)
          fault("a field that is an integer has another cell", f.text);
      } else if (cell.kind != worksheet::CellKind::Number ||
                 std::bit_cast<std::uint64_t>(cell.number) != std::bit_cast<std::uint64_t>(v)) {
        fault("a field that is a number has another cell", f.text);
      }
      return;
    }
  }
  check_label(cell, std::string(worksheet::encode_label(f.text, coding).text()),
              "a field that is a label has another cell");
}

void check_sheet(const std::string& bytes, const Expected& e, worksheet::LabelCoding coding) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  if (!worksheet::decode(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
    fault("the worksheet does not decode", err.what);
  if (sheet.beg_col != 0 || sheet.beg_row != 0 || sheet.end_col != e.last_col ||
      sheet.end_row != e.last_row)
    fault("the dimensions are not those of the text");
  const bool fields = e.by_field;
  if (sheet.cells.size() != (fields ? e.fields.size() : e.words.size()))
    fault("cells are missing or extra");
  auto want = e.words.begin();
  auto field = e.fields.begin();
  for (const worksheet::Cell& cell : sheet.cells) {
    if (cell.column > sheet.end_col || cell.row > sheet.end_row)
      fault("a cell lies outside the dimensions");
    if (cell.kind == worksheet::CellKind::Label && cell.text.size() > worksheet::kMaxLabel)
      fault("a label is longer than 253 bytes");
    // Both are in column order, each column in ascending rows.
    if (fields) {
      if (field->first != std::pair(cell.column, cell.row))
        fault("a cell is not at its field's place, or out of order");
      check_field(cell, field->second, coding);
      ++field;
      continue;
    }
    if (want->first != std::pair(cell.column, cell.row))
      fault("a cell is not at its word's place, or out of order");
    check_cell(cell, want->second, coding);
    ++want;
  }
}

// The cells of a worksheet that passed the strict check: a label's bytes after "'", a
// number's value after "=" (an integer and a number of one value alike, -0 as 0).
std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> cells_of(const std::string& bytes) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  if (!worksheet::decode(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
    fault("the worksheet does not decode", err.what);
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> cells;
  for (const worksheet::Cell& c : sheet.cells) {
    const double v = c.kind == worksheet::CellKind::Integer ? c.integer : c.number;
    std::string value(sizeof(double), '\0');
    const double same = v == 0 ? 0.0 : v;
    std::memcpy(value.data(), &same, sizeof same);
    cells[{c.column, c.row}] = c.kind == worksheet::CellKind::Label ? "'" + c.text : "=" + value;
  }
  return cells;
}

// With every column a label (`-L1-`) and the widths (`-w`): the cells of `e`, each the
// label of its word or field; the widths before END, which the strict check reads.
void check_all_labels(const std::string& bytes, const Expected& e, worksheet::LabelCoding coding) {
  worksheet::Sheet sheet;
  worksheet::DecodeError err;
  if (!worksheet::decode(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sheet, err))
    fault("the worksheet of -L1- -w does not decode", err.what);
  if (sheet.end_col != e.last_col || sheet.end_row != e.last_row)
    fault("-L1- -w changes the dimensions");
  if (sheet.cells.size() != (e.by_field ? e.fields.size() : e.words.size()))
    fault("-L1- -w: cells are missing or extra");
  for (const worksheet::Cell& cell : sheet.cells) {
    const std::pair<std::uint16_t, std::uint16_t> place{cell.column, cell.row};
    if (e.by_field) {
      const auto f = e.fields.find(place);
      if (f == e.fields.end()) fault("-L1- -w: a cell is not at a field's place");
      check_label(cell, std::string(worksheet::encode_label(f->second.text, coding).text()),
                  "-L1-: a field is not its label");
      continue;
    }
    const auto w = e.words.find(place);
    if (w == e.words.end()) fault("-L1- -w: a cell is not at a word's place");
    const std::string& word = w->second.text;
    if (word.size() > 255 && reads_as_number(word)) {  // a long number, held as its short form
      if (cell.kind != worksheet::CellKind::Label) fault("-L1-: a long number is no label");
      continue;
    }
    check_label(cell,
                coding.page == nullptr ? word.substr(0, worksheet::kMaxLabel)
                                       : std::string(worksheet::encode_label(word, coding).text()),
                "-L1-: a word is not its label");
  }
}

// With `-n` (and `--decimal-comma`): a worksheet that passes the strict check, with a
// cell at each place of `plain`'s, and every number of `plain` as it was unless the
// decimal comma reads its full stop otherwise.
void check_numbers(const std::string& bytes, const std::string& plain, bool decimal_comma) {
  const auto with = cells_of(bytes), without = cells_of(plain);
  if (with.size() != without.size()) fault("-n: cells are missing or extra");
  for (auto a = with.begin(), b = without.begin(); a != with.end(); ++a, ++b) {
    if (a->first != b->first) fault("-n: a cell moved");
    if (!decimal_comma && b->second[0] == '=' && a->second != b->second)
      fault("-n: a number changed");
  }
}

// The round trip `wq1dump --csv a.wq1 | keldy --csv - b.wq1`, in the code page of the
// labels: every cell comes back.
void check_round_trip(const std::string& sheet, worksheet::LabelCoding coding) {
  const auto cells = cells_of(sheet);
  if (coding.page == nullptr)
    for (const auto& [place, cell] : cells)
      if (cell[0] == '\'' && !worksheet::valid_utf8(cell)) return;  // no UTF-8 to write
  worksheet::MemorySource source(
      std::span(reinterpret_cast<const std::uint8_t*>(sheet.data()), sheet.size()));
  worksheet::RecordStream stream(source);
  wq1dump::Book book;
  worksheet::DecodeError err;
  if (!wq1dump::read(stream, book, err)) fault("wq1dump does not read the worksheet", err.what);
  std::string csv;
  wq1dump::write_csv(book, coding, [&](std::string_view line) {
    csv += line;
    return true;
  });
  driver::Conversion back;
  back.layout.kind = columns::Layout::Kind::Fields;
  back.layout.dialect = {',', true};
  back.coding = coding;
  if (cells_of(convert(csv, back, columns::SplitMode::InMemory, 1 << 16)) != cells)
    fault("a cell does not come back through wq1dump's CSV", csv.substr(0, 200));
}

}  // namespace
}  // namespace keldy

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keldy::columns::SplitMode;
  if (size == 0) return 0;
  const keldy::driver::Conversion options = keldy::options_of(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Reads of a few bytes and of whole blocks take different paths through the scans.
  const std::string in_memory = keldy::convert(text, options, SplitMode::InMemory, 7);
  const std::string disk_access = keldy::convert(text, options, SplitMode::DiskAccess, 1 << 16);
  if (in_memory != disk_access) keldy::fault("the two splits give different worksheets");
  // The text's rows kept in memory, their cells made from there.
  const std::string kept = keldy::convert(text, options, SplitMode::Choose, 13);
  if (kept != in_memory) keldy::fault("the kept rows give another worksheet than the splits");
  using Kind = keldy::columns::Layout::Kind;
  const Kind kind = options.layout.kind;
  const keldy::Expected expected =
      kind == Kind::Fields    ? keldy::expect_fields(text, options.layout.dialect)
      : kind == Kind::Aligned ? keldy::expect_aligned(text)
                              : keldy::expect(text, options.coding.page != nullptr);
  keldy::check_sheet(in_memory, expected, options.coding);
  keldy::check_round_trip(in_memory, options.coding);
  keldy::driver::Conversion labels = options;
  labels.typing.labels = *keldy::worksheet::ColumnList::parse("1-");
  labels.widths = true;
  keldy::check_all_labels(keldy::convert(text, labels, SplitMode::InMemory, 1 << 16), expected,
                          options.coding);
  keldy::driver::Conversion numbers = options;
  numbers.typing.numbers = true;
  numbers.typing.decimal_comma =
      (data[0] & 0x40u) != 0 && (kind != Kind::Fields || options.layout.dialect.delimiter != ',');
  numbers.widths = (data[0] & 0x20u) != 0;
  const std::string typed = keldy::convert(text, numbers, SplitMode::DiskAccess, 7);
  if (typed != keldy::convert(text, numbers, SplitMode::InMemory, 1 << 16))
    keldy::fault("with -n the two splits give different worksheets");
  keldy::check_numbers(typed, in_memory, numbers.typing.decimal_comma);
  keldy::keldy_stderr.clear();  // nothing to show when the fuzzer itself exits
  return 0;
}
