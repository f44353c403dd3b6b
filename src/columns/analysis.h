// The input analysis and the split stage that begins with it.
#pragma once

#include <cstdint>
#include <string>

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

/// Reads the text to its end and counts; notes in `numbers`, where given, which of its
/// long runs are numbers (see LongRunNumbers). `cut` says what the word scan's cut of a
/// long run counts, and so where its pieces push the later words of a line.
Counts analyse(TextReader& in, LongRunNumbers* numbers = nullptr, CutUnit cut = CutUnit::Bytes);

/// Sets end_row from the rows and end_col from the wider of most_boundaries and
/// last_word_col, clamped to what a worksheet holds, with a warning on standard error
/// for each clamp that bites.
void set_dimensions(const Counts& counts, RunState& run, platform::System& sys);

/// The size of every column buffer of the in-memory split; saturates far above 65,535.
std::int64_t column_buffer_size(const Counts& counts);

/// How the column files are to be written.
enum class SplitMode { Choose, InMemory, DiskAccess };

/// Prints "Analyzing the input file...", analyses the text open as `in` (its name
/// `infile` for messages), creates the work directory unless the text's copy made it,
/// and writes the column files 0 to end_col: in memory when the column buffers fit,
/// otherwise, after the three disk-access lines, word by word through disk_split; also
/// when memory runs short in the in-memory split. Both read the bytes that the analysis
/// read, from its descriptor, and stop the run if the text changed meanwhile. `mode`
/// forces one split, or leaves the choice to the counts. `layout` says what the rows and
/// cells are; the field modes count records and fields where the default one counts
/// lines and words, and set open_quote_line.
void split(const std::string& infile, platform::File& in, RunState& run, Scratch& scratch,
           platform::System& sys, SplitMode mode, const Layout& layout = {});

}  // namespace keldy::columns
