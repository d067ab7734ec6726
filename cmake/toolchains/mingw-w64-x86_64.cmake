# Cross compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads),
# and runs what it builds under Wine: tests, and any target command.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARRGEN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARRGEN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARRGEN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ARRGEN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ARRGEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, quietly (see wine-run.sh). Start its server once before running many
# tests (`wineserver -p` and `wine wineboot`), so that each run starts warm.
find_program(ARRGEN_WINE wine)
if(ARRGEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()
