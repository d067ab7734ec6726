# Cross compiles for Linux on s390x with Debian's cross compiler
# (g++-s390x-linux-gnu), linked fully static, and runs what it builds under
# qemu-user (qemu-s390x from the qemu-user package): tests, and any target
# command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(ARRGEN_CROSS_TRIPLE s390x-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
