#include "worksheet/records.h"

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

void write_end(const std::string& outfile, const platform::File& sheet, platform::System& sys) {
  Writer out = Writer::onto(sys, sheet, outfile, Failure::EndWrite, kLongestRecord);
  put_record<8>(out, END);
  out.finish();
}

}  // namespace keldy::worksheet
