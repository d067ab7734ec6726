# Cross compiles for Linux on armhf with Debian's cross compiler
# (g++-arm-linux-gnueabihf), linked fully static, and runs what it builds under
# qemu-user (qemu-arm from the qemu-user package): tests, and any target
# command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(ARRGEN_CROSS_TRIPLE arm-linux-gnueabihf)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
