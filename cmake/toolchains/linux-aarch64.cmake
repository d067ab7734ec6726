# Linux on aarch64: Debian's g++-aarch64-linux-gnu, run under qemu-user (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ARRGEN_CROSS_TRIPLE aarch64-linux-gnu)
set(ARRGEN_PACKAGE_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
