/*
 * Writes what stands around a worksheet's cells: a frame in front, then optional column widths and
 * the end record behind. The frame step creates the unfinished file held by the scratch object,
 * and the closing step appends to an already open file, so the frame must come first. Each step
 * finishes a Writer of its own before it returns.
 */
#include "worksheet/records.h"

#include <algorithm>

#include "run/failures.h"

namespace keldy::worksheet {

void write_frame(const std::string& outfile, const RunState& run, Scratch& scratch,
                 platform::System& sys) {
  const Dimensions dimensions{.code = kDimensionsOpcode,
                              .length = 8,
                              .beg_col = 0,
                              .beg_row = 0,
                              .end_col = run.end_col,
                              .end_row = run.end_row};
  if (const int e = scratch.create_worksheet(outfile))
    stop(Failure::WorksheetCreate, {outfile, platform::reason(e)});
  Writer out = Writer::onto(sys, scratch.worksheet(), outfile, Failure::FrameWrite, kLongestRecord);
  out.put(BOF);
  put_record<12>(out, dimensions);
  out.finish();
}

void write_end(const std::string& outfile, const platform::File& sheet, platform::System& sys,
               const ColumnWidths* widths) {
  Writer out = Writer::onto(sys, sheet, outfile, Failure::EndWrite, kLongestRecord);
  // A reader reads the widths after the cells, where they leave the cells as they are.
  for (std::size_t column = 0; widths != nullptr && column < widths->size(); ++column) {
    const std::uint16_t width = (*widths)[column];
    if (width <= kDefaultWidth) continue;
    // The width is capped before it is narrowed to a byte: 300 becomes 60, where narrowing first
    // would give 44.
    put_record<7>(out, ColumnWidth{.code = kColumnWidthOpcode,
                                   .length = 3,
                                   .column = static_cast<std::uint16_t>(column),
                                   .width = static_cast<std::uint8_t>(std::min(width, kMaxWidth))});
  }
  put_record<8>(out, END);
  out.finish();
}

}  // namespace keldy::worksheet
