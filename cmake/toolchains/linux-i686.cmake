# Linux on i686: Debian's g++-i686-linux-gnu, run under qemu-user (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ARRGEN_CROSS_TRIPLE i686-linux-gnu)
set(ARRGEN_PACKAGE_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
