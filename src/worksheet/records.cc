#include "worksheet/records.h"

#include "run/failures.h"

namespace keldy::worksheet {

void build1(const std::string& outfile, const RunState& run, Scratch& scratch,
            platform::System& sys) {
  const HEADER1 DIMENSIONS{.CODE = 6,
                           .LENGTH = 8,
                           .beg_col = 0,
                           .beg_row = 0,
                           .end_col = run.NUMCOLS,
                           .end_row = run.NUMROWS};
  if (const int e = scratch.create_worksheet(outfile))
    stop(Failure::Build1Open, {platform::reason(e)});
  Writer out = Writer::onto(sys, scratch.worksheet(), Failure::Build1Write, 64);
  out.put(BOF);
  out.put(encode(DIMENSIONS));
  out.finish();
}

void build2(const platform::File& sheet, platform::System& sys) {
  Writer out = Writer::onto(sys, sheet, Failure::Build2Write, 64);
  out.put(encode(END));
  out.finish();
}

}  // namespace keldy::worksheet
