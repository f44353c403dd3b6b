# The Windows build against the Linux build: both convert the same tables, and must
# write the same worksheet bytes, leave the same files, end with the same status and
# print the same lines, apart from the report's time figures.
#
#   cmake -DLINUX_KELDY=... -DLINUX_GEN_TABLE=... -DWINDOWS_KELDY=...exe
#         -DEMULATOR=<list> -DWORK=<empty scratch directory> -DEXAMPLE=... -P this file
foreach(var LINUX_KELDY LINUX_GEN_TABLE WINDOWS_KELDY EMULATOR WORK EXAMPLE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tables")

# --- the tables -------------------------------------------------------------------
set(tables "")
macro(add_table name)
  list(APPEND tables ${name})
endmacro()

# Writes `text` as <name>.lf and <name>.crlf; "\n" in `text` ends each line.
function(write_both name text)
  file(WRITE "${WORK}/tables/${name}.lf.txt" "${text}")
  string(REPLACE "\n" "\r\n" crlf "${text}")
  file(WRITE "${WORK}/tables/${name}.crlf.txt" "${crlf}")
endfunction()

file(READ "${EXAMPLE}" example)
write_both(example "${example}")

# Generated tables of integers, numbers and labels; the larger ones need buffers of
# more than 64 KiB a column and take the disk-access split.
foreach(shape "40;8;1" "400;30;2" "3000;25;3" "9000;3;4")
  list(GET shape 0 lines)
  list(GET shape 1 words)
  list(GET shape 2 seed)
  set(name gen-${lines}x${words})
  execute_process(COMMAND "${LINUX_GEN_TABLE}" ${lines} ${words} ${seed}
                  OUTPUT_FILE "${WORK}/tables/${name}.lf.txt" RESULT_VARIABLE rc)
  execute_process(COMMAND "${LINUX_GEN_TABLE}" ${lines} ${words} ${seed} --crlf
                  OUTPUT_FILE "${WORK}/tables/${name}.crlf.txt" RESULT_VARIABLE rc2)
  if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "gen_table ${shape} failed")
  endif()
endforeach()

# A wide first line over short ones: 21 column files, in memory at 1000 lines and by
# disk access at 3000.
string(REPEAT "x\n" 1000 short_lines)
write_both(wide-1000 "a b c d e f g h i j k l m n o p q r s t u\n${short_lines}")
string(REPEAT "x\n" 3000 short_lines)
write_both(wide-3000 "a b c d e f g h i j k l m n o p q r s t u\n${short_lines}")

# Ragged lines: leading, doubled and trailing spaces, empty lines, tabs inside words,
# and a last line without its line feed.
write_both(ragged "12 ab\n  3.5   x  \n\n\none\ttab two three four five\n-7 .5 5. 1e3\nlast line")

# Words of 254 to 300 characters: a word longer than a label is cut into later columns.
string(REPEAT "w" 254 w254)
string(REPEAT "y" 255 w255)
string(REPEAT "z" 256 w256)
string(REPEAT "9" 300 d300)
write_both(long-words "${w254} a\n${w255} b\n${w256} c\n${d300}\n")

# 257 words on a line: more columns than a worksheet holds.
string(REPEAT "7 " 256 many)
write_both(257-words "${many}7\n1 2 3\n")

file(GLOB table_files RELATIVE "${WORK}/tables" "${WORK}/tables/*.txt")
list(SORT table_files)

# --- the runs -----------------------------------------------------------------------
# The report's figures of time, which differ from run to run.
function(without_times text out_var)
  string(REGEX REPLACE "took [0-9]+ minute\\(s\\) and [0-9]+ second\\(s\\)" "took T" text
                       "${text}")
  string(REGEX REPLACE "per second: [0-9.]+" "per second: R" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(run_in dir)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY "${WORK}/tables/${table}" DESTINATION "${dir}")
  execute_process(COMMAND ${ARGN} "${table}" sheet.wq1 WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  without_times("${out}" out)
  file(GLOB left RELATIVE "${dir}" "${dir}/*" "${dir}/.*")
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(left "${left}" PARENT_SCOPE)
endfunction()

set(failures 0)
set(disk_access 0)
foreach(table IN LISTS table_files)
  run_in("${WORK}/linux" "${LINUX_KELDY}")
  set(l_status "${status}")
  set(l_out "${out}")
  set(l_err "${err}")
  set(l_left "${left}")
  file(SHA256 "${WORK}/linux/sheet.wq1" l_sheet)
  run_in("${WORK}/windows" ${EMULATOR} "${WINDOWS_KELDY}")
  file(SHA256 "${WORK}/windows/sheet.wq1" w_sheet)

  set(differ "")
  if(NOT l_status STREQUAL "0")
    list(APPEND differ "the Linux run failed (${l_status}): ${l_err}")
  endif()
  if(NOT status STREQUAL l_status)
    list(APPEND differ "status ${status}, not ${l_status}")
  endif()
  if(NOT w_sheet STREQUAL l_sheet)
    list(APPEND differ "worksheet bytes")
  endif()
  if(NOT out STREQUAL l_out)
    list(APPEND differ "standard output:\n${out}\n-- against --\n${l_out}")
  endif()
  if(NOT err STREQUAL l_err)
    list(APPEND differ "standard error:\n${err}\n-- against --\n${l_err}")
  endif()
  if(NOT left STREQUAL l_left)
    list(APPEND differ "files left: ${left}, not ${l_left}")
  endif()
  if(l_err MATCHES "disk-access mode")
    math(EXPR disk_access "${disk_access} + 1")
  endif()
  if(differ)
    math(EXPR failures "${failures} + 1")
    message(SEND_ERROR "${table}: ${differ}")
  else()
    message(STATUS "${table}: same worksheet, status, lines and files")
  endif()
endforeach()

list(LENGTH table_files count)
if(disk_access EQUAL 0 OR disk_access EQUAL count)
  message(SEND_ERROR "the tables took ${disk_access} of ${count} times the disk-access split: "
                     "both splits must be compared")
endif()
if(failures EQUAL 0)
  file(REMOVE_RECURSE "${WORK}")
  message(STATUS "${count} tables, ${disk_access} of them by disk access: the builds agree")
endif()
