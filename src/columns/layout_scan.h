// The second reading of the splits, as the layout says.
#pragma once

#include <cstdint>

#include "columns/aligned_scan.h"
#include "columns/field_scan.h"
#include "columns/layout.h"
#include "columns/text_reader.h"
#include "columns/word_scan.h"

namespace keldy::columns {

/// Hands each column line of the text to `put(column, line)`: scan_words() in the
/// default mode, scan_fields() in the field modes,
/// scan_aligned() with the edges the first reading found in the aligned mode.
template <typename Put>
void scan_layout(TextReader& in, const Layout& layout, std::int16_t end_col, Put&& put) {
  if (layout.kind == Layout::Kind::Fields) return scan_fields(in, layout.dialect, end_col, put);
  if (layout.kind == Layout::Kind::Aligned) return scan_aligned(in, *layout.edges, end_col, put);
  scan_words(in, end_col, layout.cut, layout.as_written, put);
}

}  // namespace keldy::columns
