#include "worksheet/records.h"

#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::worksheet {

void put_integer(Writer& out, std::uint16_t column, std::uint16_t row, std::int16_t value) {
  INTEGER = DATA3{.i_code = 13, .i_rec_len = 7, .i_cell_fmt = kCellFormat, .i_col = column,
                  .i_row = row, .i_data = value};
  out.put(encode(INTEGER));
}

void put_number(Writer& out, std::uint16_t column, std::uint16_t row, double value) {
  NUMBER = DATA2{.n_code = 14, .n_rec_len = 13, .n_cell_fmt = kCellFormat, .n_col = column,
                 .n_row = row, .n_data = value};
  out.put(encode(NUMBER));
}

void put_label(Writer& out, std::uint16_t column, std::uint16_t row, std::string_view text) {
  LABEL = DATA1{.l_code = 15, .l_rec_len = static_cast<std::uint16_t>(text.size() + 7),
                .l_cell_fmt = kCellFormat, .l_col = column, .l_row = row,
                .l_prefix = kLabelPrefix};
  out.put(encode(LABEL));
  out.put(text);
  out.put(std::uint8_t{0});
}

void build1(const std::string& outfile, platform::System& sys) {
  DIMENSIONS = HEADER1{.CODE = 6, .LENGTH = 8, .beg_col = 0, .beg_row = 0, .end_col = NUMCOLS,
                       .end_row = NUMROWS};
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
  if (!scratch().publish_worksheet()) stop(Failure::Build2Rename, {scratch().target(), sys.last_error()});
}

}  // namespace keldy::worksheet
