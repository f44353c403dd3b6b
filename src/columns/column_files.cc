#include "columns/column_files.h"

#include "console/console.h"
#include "run/notices.h"

namespace keldy::columns {

std::string column_file_name(std::int16_t n) { return std::to_string(n) + ".TMP"; }

void clean_up(Scratch& scratch) {
  to_stdout(notice(Notice::CleaningUp));
  scratch.remove_work_directory();  // the column files 0 to end_col, then itself
}

}  // namespace keldy::columns
