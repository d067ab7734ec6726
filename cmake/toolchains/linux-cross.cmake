# The shared part of the Linux cross toolchain files, which set
# CMAKE_SYSTEM_PROCESSOR, ARRGEN_CROSS_TRIPLE (Debian's cross compiler,
# g++-<triple>) and ARRGEN_PACKAGE_PROCESSOR (the name in a release
# tarball's), then include this. Programs are linked fully static, so they
# need no library of the target at run time, and run under the matching
# qemu-user emulator (qemu-user package): tests, and any target command.
set(CMAKE_SYSTEM_NAME Linux)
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
