#include "columns/column_files.h"

#include "console/console.h"
#include "run/notices.h"

namespace keldy::columns {

void clean_up(const RunState& run, Scratch& scratch, platform::System& sys) {
  if (!run.quiet) to_stdout(sys, notice(Notice::CleaningUp));
  scratch.remove_work_directory();  // the column files 0 to end_col, then itself
}

}  // namespace keldy::columns
