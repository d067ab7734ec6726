# Linux on s390x: Debian's g++-s390x-linux-gnu, run under qemu-user (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ARRGEN_CROSS_TRIPLE s390x-linux-gnu)
set(ARRGEN_PACKAGE_PROCESSOR s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
