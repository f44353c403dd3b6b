# Cross-building the Windows programs on Linux with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix), linked statically, and running them under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELDY_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELDY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELDY_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELDY_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELDY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no DLL beside it: the C++ runtime and winpthreads inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under wine. Debian's wine64 package keeps its program out of PATH.
find_program(KELDY_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/wine64 NO_CMAKE_FIND_ROOT_PATH)
# Its prefix, the Windows side of the machine, is made in the build tree on first use.
# Wine gives Windows names to Linux files in the charset of the locale: UTF-8 always, so
# that a name beyond ASCII can be made whatever locale the build runs in, or none.
if(KELDY_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env LC_ALL=C.UTF-8 WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all ${KELDY_WINE})
endif()
