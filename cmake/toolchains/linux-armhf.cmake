# Linux on armhf: Debian's g++-arm-linux-gnueabihf, run under qemu-user (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ARRGEN_CROSS_TRIPLE arm-linux-gnueabihf)
set(ARRGEN_PACKAGE_PROCESSOR armhf)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
