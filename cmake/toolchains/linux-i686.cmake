# Cross compiles for Linux on i686 with Debian's cross compiler
# (g++-i686-linux-gnu), linked fully static, and runs what it builds under
# qemu-user (qemu-i386 from the qemu-user package): tests, and any target
# command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ARRGEN_CROSS_TRIPLE i686-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
