// The input analysis and the split stage that begins with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "columns/aligned_layout.h"
#include "columns/layout.h"
#include "columns/text_reader.h"
#include "platform/system.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

/// The three counts of one reading of the text, unclamped.
struct Counts {
  std::int64_t line_feeds = 0;       ///< line feeds
  std::int64_t most_boundaries = 0;  ///< most boundaries on one line, the last line included
  std::int64_t cell = 0;             ///< longest stretch from after one boundary to the next
  /// The highest column the word scan puts a word of some characters in, on any line:
  /// beyond most_boundaries when the cut of a run longer than 255 characters pushes words on.
  std::int64_t last_word_col = 0;
};

/// Reads the text to its end and counts. `cut` says what the word rule's cut of a long
/// run counts, and so where its pieces push the later words of a line.
Counts analyse(TextReader& in, CutUnit cut = CutUnit::Bytes);

/// Sets end_row from the rows and end_col from the wider of most_boundaries and
/// last_word_col, clamped to what a worksheet holds, with a warning on standard error
/// for each clamp that bites.
void set_dimensions(const Counts& counts, RunState& state, platform::System& sys);

/// The size of every column buffer of the in-memory split; saturates far above 65,535.
std::int64_t column_buffer_size(const Counts& counts);

/// How the cells are to be reached: `Choose` keeps the text's rows in memory when they
/// fit kKeptBudget and makes the cells from there, and otherwise writes the column
/// files in memory or by disk access as the counts say; the other two write the column
/// files so, whatever the text.
enum class SplitMode { Choose, InMemory, DiskAccess };

/// The most bytes of the text that are kept in memory for its cells.
inline constexpr std::size_t kKeptBudget = 24u << 20;
/// Room that making the cells from the kept rows needs beside them, at most: the
/// worksheet's buffer, a cursor for each row, the copy of a cell. A reading that keeps
/// the rows but cannot have this much more leaves them for the column files.
inline constexpr std::size_t kCellRoom = 2u << 20;

/// What the reading leaves for the cells: the text's rows held in memory, and what
/// placing their cells needs from the analysis (the layout, with the aligned edges it
/// found). No text held: the column files hold the cells. Filled in
/// place, as the layout points into it.
struct HeldText {
  std::optional<KeptText> text;
  AlignedLayout edges;
  RecordStarts record_starts;
  Layout layout;
};

/// Prints "Analyzing the input file...", analyses the text open as `in` (its name
/// `infile` for messages), creates the work directory unless the text's copy made it,
/// and writes the column files 0 to end_col: in memory when the column buffers fit,
/// otherwise, after the three disk-access lines, word by word through disk_split; also
/// when memory runs short in the in-memory split. Both read the bytes that the analysis
/// read, from its descriptor, and stop with Failure::TextChanged if the text changed
/// meanwhile. `mode`
/// forces one split, or leaves the choice to the counts. `layout` says what the rows and
/// cells are; the field modes count records and fields where the default one counts
/// lines and words, and set open_quote_line.
///
/// With `held`, the reading goes no further than the text's `size` at its opening, and
/// stops with Failure::TextChanged where the text ends before it; it keeps the rows in
/// `held` where it may, and then writes no column file (the disk-access notice is
/// still printed where the counts call for it).
void split(const std::string& infile, platform::File& in, RunState& state, Scratch& scratch,
           platform::System& sys, SplitMode mode, const Layout& layout = {},
           HeldText* held = nullptr, std::uint64_t size = TextReader::kNoLimit);

}  // namespace keldy::columns
