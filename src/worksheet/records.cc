#include "worksheet/records.h"

#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::worksheet {

void build1(const std::string& outfile, platform::System& sys) {
  DIMENSIONS = HEADER1{
      .CODE = 6, .LENGTH = 8, .beg_col = 0, .beg_row = 0, .end_col = NUMCOLS, .end_row = NUMROWS};
  auto file = scratch().create_worksheet(outfile);
  if (!file) stop(Failure::Build1Open);
  Writer out(sys, std::move(*file), Failure::Build1Write, 64);
  out.put(BOF);
  out.put(encode(DIMENSIONS));
  out.finish();
}

void build2(const std::string& path, platform::System& sys) {
  auto file = sys.open(path, platform::Mode::Append);
  if (!file) stop(Failure::Build2Open);
  Writer out(sys, std::move(*file), Failure::Build2Write, 64);
  out.put(encode(END));
  out.finish();
}

}  // namespace keldy::worksheet
