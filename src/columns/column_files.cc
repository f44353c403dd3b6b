#include "columns/column_files.h"

#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

std::string column_file_name(std::int16_t n) { return std::to_string(n) + ".TMP"; }

void clean_up(platform::System& sys) {
  to_stdout("Cleaning up .tmp files...\n");
  for (std::int16_t i = 0; i <= NUMCOLS; ++i)
    (void)sys.remove(scratch().in_work_directory(column_file_name(i)));  // gone already: fine
  scratch().remove_work_directory();
}

}  // namespace keldy::columns
