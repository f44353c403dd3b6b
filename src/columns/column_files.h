// The column files: one per column index, one line per row, in the run's work
// directory, or the same lines gathered in memory. Their line format is keldy's own,
// between the split (or the kept rows' gathering) and the cell pass: written here, read
// here, side by side.
//
// A line is one of these, its last byte always a line feed:
// - a word line: the bytes of a word and a line feed. In the default mode every word is
//   one (at most kLongestWord bytes; none holds a space or a line feed), and so is a
//   long number's short form (NumberForm), which the cell pass reads as it reads a word
//   and so takes its whole value; in the field and aligned modes a cell that fits that
//   form (see plain_line), at most kMaxLabel bytes, not beginning with a space.
// - the placeholder, a space and a line feed: the row has no cell in the column.
// - a piece line, the default mode only: a space, kTagPiece, the bytes of a piece of a
//   word longer than kLongestWord that the word scan cut (1 to kLongestWord characters,
//   each a byte or with CutUnit::Characters a character of up to four, no line feed
//   among them), a line feed: a label of those bytes, whatever they read as.
// - a tagged line, the field and aligned modes only: a space, a tag, one or two lengths
//   and the bytes they count, a line feed; its bytes may hold line feeds and spaces, so
//   the cell pass takes it by its lengths and never looks for its line feed:
//   - kTagWhole: one length byte n (at most kMaxLabel), the n bytes of the whole cell, a
//     line feed; typed as a word is;
//   - kTagLabel: two length bytes n (low first, at most kHeldBytes), the cell's first n
//     bytes, a line feed: a cell longer than kMaxLabel that is no number, or one written
//     as text, a label of these bytes;
//   - kTagNumber: two length bytes n and two m, the n bytes of the short form of a cell
//     longer than kMaxLabel that reads as a number (Field::number), its first m bytes
//     (at most kMaxLabel + 1), a line feed: the number, or a label of those m bytes where
//     the number is beyond a double's range.
// No word holds a space, so a word line never begins like any other. Every line a scan
// hands out can be read kLineReadAhead bytes from its start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columns/delimited.h"
#include "columns/number_form.h"
#include "columns/text_reader.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

/// The placeholder line.
inline constexpr char kPlaceholder[] = " \n";

/// The placeholder line with room to read kLineReadAhead bytes from its start.
inline constexpr std::array<char, kLineReadAhead> kPaddedPlaceholder = [] {
  std::array<char, kLineReadAhead> line{};
  for (std::size_t i = 0; i + 1 < sizeof kPlaceholder; ++i) line[i] = kPlaceholder[i];
  return line;
}();

/// The tags: the second byte of a piece line and of the tagged lines.
inline constexpr char kTagWhole = 'F', kTagLabel = 'L', kTagNumber = 'N', kTagPiece = 'P';
/// The first two bytes of a piece line.
inline constexpr char kPieceHead[] = {' ', kTagPiece, '\0'};

/// The longest line of a column file, its line feed included.
inline constexpr std::size_t kLongestColumnLine = 2 + 2 + 2 + kMaxNumberForm + kMaxLabel + 1 + 1;

/// Room for the longest line and the bytes that can be read past its start.
using LineRoom = std::array<char, kLongestColumnLine + kLineReadAhead>;

// The writers. Each returns the line, which can be read kLineReadAhead bytes from its
// start.

/// The placeholder line.
inline std::string_view placeholder_line() {
  return {kPaddedPlaceholder.data(), sizeof kPlaceholder - 1};
}
/// A word line of `word`, built in `room`.
std::string_view word_line(std::string& room, std::string_view word);
/// A piece line of `bytes` (a piece of a cut word), built in `room`.
std::string_view piece_line(std::string& room, std::string_view bytes);
/// A kTagWhole line of `cell` (at most kMaxLabel bytes), built in `room`.
std::string_view whole_line(LineRoom& room, std::string_view cell);
/// A kTagLabel line of `bytes` (at most kHeldBytes), built in `room`.
std::string_view label_line(LineRoom& room, std::string_view bytes);
/// A kTagNumber line of the short form `form` and the cell's first bytes `head` (at most
/// kMaxLabel + 1), built in `room`.
std::string_view number_line(LineRoom& room, std::string_view form, std::string_view head);

// The readers.

/// The cell of a line of the default mode that begins with a space, its line feed
/// included: the bytes of a piece line's label, or nullopt for the placeholder or any
/// other such line, which makes no cell.
inline std::optional<std::string_view> piece_of(std::string_view line) {
  if (line.size() > 3 && line[1] == kTagPiece) return line.substr(2, line.size() - 3);
  return std::nullopt;
}

/// True when the `left` bytes at `p` begin a tagged line (in a file that may hold them):
/// a space, then a byte that is no line feed, as the placeholder's is.
inline bool begins_tagged(const char* p, std::size_t left) {
  return left > 1 && p[0] == ' ' && p[1] != '\n';
}

/// A tagged line, as read_tagged finds it.
struct TaggedLine {
  /// Its bytes, the line feed included; 0 when the bytes given hold only a part of it,
  /// -1 when they begin no tagged line (a column file with such bytes is damaged).
  std::ptrdiff_t size = 0;
  char tag = 0;
  std::string_view text;  ///< kTagWhole: the cell (a line feed after it); kTagLabel: the
                          ///< label's bytes; kTagNumber: the short form
  std::string_view head;  ///< kTagNumber: the cell's first bytes
};

/// The tagged line at the start of the `left` bytes at `line`, which begin with a space
/// and a byte that is no line feed.
inline TaggedLine read_tagged(const char* line, std::size_t left) {
  const auto length_at = [line](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(line[at]) |
                                    (static_cast<unsigned char>(line[at + 1]) << 8u));
  };
  TaggedLine t;
  t.tag = line[1];
  const std::size_t head = t.tag == kTagWhole ? 3 : t.tag == kTagLabel ? 4 : 6;
  if (left < head) return t;
  std::size_t n = 0, m = 0;
  if (t.tag == kTagWhole) {
    n = static_cast<unsigned char>(line[2]);
  } else if (t.tag == kTagLabel) {
    n = length_at(2);
  } else if (t.tag == kTagNumber) {
    n = length_at(2);
    m = length_at(4);
  } else {
    t.size = -1;
    return t;
  }
  const std::size_t size = head + n + m + 1;
  if (size > kLongestColumnLine) {
    t.size = -1;
    return t;
  }
  if (left < size) return t;
  if (line[size - 1] != '\n') {
    t.size = -1;
    return t;
  }
  t.size = static_cast<std::ptrdiff_t>(size);
  t.text = std::string_view(line + head, n);
  t.head = std::string_view(line + head + n, m);
  return t;
}

/// Prints "Cleaning up .tmp files..." (unless the run is quiet), removes the column files 0 to
/// end_col and then the work directory itself, with a warning for each that cannot be removed.
void clean_up(const RunState& run, Scratch& scratch, platform::System& sys);

}  // namespace keldy::columns
