# The Debian package: `cpack -G DEB` in the build directory makes keldy_<version>_<arch>.deb
# with both programs, their man pages and the copyright file; its dependencies are
# computed from the binaries by dpkg-shlibdeps (package dpkg-dev). The Windows build
# makes keldy-<version>-windows-x86_64.zip instead: keldy.exe, wq1dump.exe, README.md,
# LICENSE and docs/ (the notes, the picture, the man pages and their text).

set(CPACK_PACKAGE_NAME keldy)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME keldy-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The keldy developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a plain text table into a WQ1 worksheet")
set(CPACK_PACKAGE_DESCRIPTION "\
keldy reads a text file whose lines are rows and whose space-separated words are
cells, and writes a spreadsheet file in the WQ1 format with one cell per word:
a number, an integer or a label. wq1dump prints what any WQ1 worksheet holds,
as rows of text, as its records or as CSV, and checks keldy's worksheets strictly.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The keldy developers <keldy@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
