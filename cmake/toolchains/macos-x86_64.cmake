# macOS on Intel, built with zig (see macos-zig.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ARRGEN_ZIG_TARGET x86_64-macos)
include("${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake")
