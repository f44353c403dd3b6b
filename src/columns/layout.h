// How the text is cut into rows and cells: words, fields, or columns aligned.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "columns/delimited.h"
#include "run/state.h"

namespace keldy::columns {

class AlignedLayout;

/// Where the records after the first begin in the text, for the field modes: each after
/// the line feed that ends the record before it, which a quote may hold inside.
using RecordStarts = std::vector<std::uint32_t>;

/// What the default mode's cut of a long run counts to 255.
enum class CutUnit {
  Bytes,       ///< bytes: the labels are written as the text's bytes are
  Characters,  ///< characters, each one byte in a code page: a UTF-8 character, or a
               ///< byte that begins none (see utf8::Characters)
};

struct Layout {
  enum class Kind {
    Words,    ///< each line a row, its space-separated words the cells
    Fields,   ///< each record a row, its fields the cells, split as `dialect` says
    Aligned,  ///< each line a row, cut at the column edges found in the whole text
  };
  Kind kind = Kind::Words;
  Dialect dialect;  ///< for Fields
  /// For Aligned: the edges that the first reading found, set by the split for its
  /// second reading.
  const AlignedLayout* edges = nullptr;
  /// For Fields: where the records begin, as the first reading found them, when it kept
  /// the text.
  const RecordStarts* record_starts = nullptr;
  /// For Words: what the cut counts, characters where labels go to a code page.
  CutUnit cut = CutUnit::Bytes;
  /// For Words: the columns whose cells stay labels as written (--labels). A long run
  /// that is a number is still one word there, its label the run's first bytes.
  std::bitset<kMaxCol + 1> as_written;
};

}  // namespace keldy::columns
