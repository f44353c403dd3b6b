# Renders a man page as plain UTF-8 text, for the Windows zip, where man is not:
#   cmake -DGROFF=<groff> -DPAGE=<page.1> -DTEXT=<page.txt> -P render-man.cmake
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -P-cbou ${PAGE}
  OUTPUT_FILE ${TEXT}
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "groff could not render ${PAGE} (${status}): ${errors}")
endif()
