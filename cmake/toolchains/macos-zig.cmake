# The shared part of the macOS toolchain files, which set
# CMAKE_SYSTEM_PROCESSOR and ARRGEN_ZIG_TARGET (zig's name for the target)
# and include this. zig 0.11.0 compiles and links for macOS with Apple's
# libc headers and its own libc++; run zig/fetch.sh once to get it. Nothing
# built here runs on this machine.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/${ARRGEN_ZIG_TARGET}-cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/${ARRGEN_ZIG_TARGET}-c++")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/zig/zig-ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/zig/zig-ranlib" CACHE FILEPATH "Ranlib")
# CMake looks for Apple's install_name_tool and stops without one; zig's
# executables need no install names changed.
set(CMAKE_INSTALL_NAME_TOOL "true" CACHE FILEPATH "No install names to change")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CMake cannot read zig's link line for the compiler's ABI, and so would not
# know the pointer size that GNUInstallDirs asks for: both targets are 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)
