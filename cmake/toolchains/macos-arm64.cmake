# macOS on Apple silicon, built with zig (see macos-zig.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(ARRGEN_ZIG_TARGET aarch64-macos)
include("${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake")
