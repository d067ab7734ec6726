# Sourced: mingw_cross_file FILE ARRGEN_SOURCE_DIR writes a Meson cross file
# for 64-bit Windows with MinGW-w64, its programs run under Wine.
mingw_cross_file() {
  cat > "$1" <<INI
[binaries]
c = 'x86_64-w64-mingw32-gcc-posix'
ar = 'x86_64-w64-mingw32-ar'
strip = 'x86_64-w64-mingw32-strip'
exe_wrapper = '$2/cmake/toolchains/wine-run.sh'

[built-in options]
c_link_args = ['-static']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
INI
}
