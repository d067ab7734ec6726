# Cross compiles for Linux on aarch64 with Debian's cross compiler
# (g++-aarch64-linux-gnu), linked fully static, and runs what it builds under
# qemu-user (qemu-aarch64 from the qemu-user package): tests, and any target
# command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ARRGEN_CROSS_TRIPLE aarch64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
