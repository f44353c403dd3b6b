#include "columns/column_files.h"

#include "run/failures.h"
#include "run/scratch.h"
#include "run/state.h"

namespace keldy::columns {

std::string column_file_name(std::int16_t n) { return std::to_string(n) + ".TMP"; }

void clean_up() {
  to_stdout("Cleaning up .tmp files...\n");
  scratch().remove_work_directory();  // the column files 0 to NUMCOLS, then itself
}

}  // namespace keldy::columns
