# Shared part of the Linux cross toolchain files: set ARRGEN_CROSS_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR, then include this. Debian's cross compilers,
# programs linked fully static (no target libraries needed at run time), run
# under the matching qemu-user emulator.
set(CMAKE_C_COMPILER ${ARRGEN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARRGEN_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ARRGEN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(ARRGEN_QEMU qemu-i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(ARRGEN_QEMU qemu-arm)
else()
  set(ARRGEN_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
find_program(ARRGEN_QEMU_PROGRAM ${ARRGEN_QEMU})
if(ARRGEN_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ARRGEN_QEMU_PROGRAM}")
endif()
