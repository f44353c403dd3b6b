// The column files: one per column index, one line per row, in the run's work
// directory.
//
// In the default mode every line is a word and its line feed, a long number's short
// form and its line feed, or a piece of a cut word tagged as one. The field modes (and the
// aligned one) write a cell that fits that form, no longer than kMaxLabel, without a line
// feed and not beginning with a space, in the same way; any other cell as a tagged line,
// a space, a tag byte and lengths, whose bytes may hold line feeds and spaces, so that the
// cell pass takes it by its lengths and never looks for its line feed. No word holds a
// space, so a word's line never begins like a tagged one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "columns/delimited.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

/// A column file's line for a row whose text line had no word in that column. No word
/// holds a space, so it can never be taken for one.
inline constexpr char kPlaceholder[] = " \n";

/// A placeholder line with room to read 16 bytes from its start.
inline constexpr std::array<char, 16> kPaddedPlaceholder = [] {
  std::array<char, 16> line{};
  for (std::size_t i = 0; i + 1 < sizeof kPlaceholder; ++i) line[i] = kPlaceholder[i];
  return line;
}();

/// The tags of the tagged lines: a space, the tag, then
/// - kTagWhole: one length byte n (at most kMaxLabel), n bytes of the whole cell, a line
///   feed; typed as a word is;
/// - kTagLabel: two length bytes n (low first, at most kHeldBytes), the cell's first n
///   bytes, a line feed: a cell longer than kMaxLabel that is no number, written as a label
///   from these bytes;
/// - kTagNumber: two length bytes n and two m, the n bytes of the short form of a cell
///   longer than kMaxLabel that reads as a number (Field::number), its first m bytes (at
///   most kMaxLabel + 1), a line feed: the number, or a label of those bytes where the
///   number is beyond a double's range;
/// - kTagPiece, in the default mode only: the bytes of a piece of a word that the word
///   scan cut, at most 255 and never a line feed among them, then a line feed; a label
///   of those bytes, whatever they read as.
inline constexpr char kTagWhole = 'F', kTagLabel = 'L', kTagNumber = 'N', kTagPiece = 'P';

/// The longest line of a column file, its line feed included.
inline constexpr std::size_t kLongestColumnLine = 2 + 2 + 2 + kMaxNumberForm + kMaxLabel + 1 + 1;

/// Prints "Cleaning up .tmp files..." (unless the run is quiet), removes the column files 0 to
/// end_col and then the work directory itself, with a warning for each that cannot be removed.
void clean_up(const RunState& run, Scratch& scratch, platform::System& sys);

}  // namespace keldy::columns
