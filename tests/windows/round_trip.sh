#!/usr/bin/env bash
# The round trip for Windows, driven from the build host: arrgen.exe (under
# the emulator, Wine) converts each input; the text is byte for byte what
# arrgen built for the host writes; the target's C and C++ compilers compile
# it strictly; and the program, run under the emulator, writes back exactly
# the input's bytes.
#   round_trip.sh ARRGEN_EXE EMULATOR SOURCE_DIR gnu CC CXX
#   round_trip.sh ARRGEN_EXE EMULATOR SOURCE_DIR msvc CC CXX LINKER [FLAGS... [/link LINK_FLAGS...]]
# gnu: GCC's driver (MinGW-w64); msvc: cl's (clang-cl, cl), with the
# toolchain's own compile flags and, after /link, its linker's.
set -euo pipefail
exe="$1" emulator="$2" source_dir="$3" family="$4" cc="$5" cxx="$6"
shift 6
linker="" compile_flags=() link_flags=()
if [ "$family" = msvc ]; then
  linker="$1"
  shift
  while [ "$#" -gt 0 ] && [ "$1" != /link ]; do compile_flags+=("$1"); shift; done
  [ "$#" -gt 0 ] && shift
  link_flags=("$@")
fi
export WINEDEBUG="${WINEDEBUG:--all}"

# In the build tree: Wine gives files on tmpfs no identity of their own.
work="$(mktemp -d "$PWD/round-trip-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

c++ -std=c++17 -O2 -I"$source_dir/src" -DARRGEN_VERSION='"(the host build of the round trip)"' -o host-arrgen \
  "$source_dir"/src/*.cpp "$source_dir"/src/posix/*.cpp "$source_dir/src/posix/kernel/linux.cpp"

# Writes the embedded bytes to the file named by its argument, in binary.
cat > main.c <<'C'
#include <stdio.h>
#include "blob.h"
int main(int argc, char** argv) {
    size_t size = blob_SIZE;
    FILE* out;
    if (argc != 2 || sizeof blob != (size == 0 ? 1 : size)) return 2;
    out = fopen(argv[1], "wb");
    if (out == NULL || fwrite(blob, 1, size, out) != size) return 3;
    return fclose(out) == 0 ? 0 : 4;
}
C
cp main.c main.cpp

: > empty.bin
awk 'BEGIN { for (i = 0; i < 769; i++) printf "%c", i % 256 }' LC_ALL=C > every_byte_value.bin
head -c $((300 * 1024)) /dev/urandom > random_300k.bin
printf 'line one\r\nline two\nline three\r' > line_ends.bin

failed=0
for input in empty every_byte_value random_300k line_ends; do
  rm -f blob.h host.h
  "$emulator" "$exe" "$input.bin" blob.h blob > report.txt
  ./host-arrgen "$input.bin" host.h blob > /dev/null
  if ! cmp -s blob.h host.h; then
    echo "FAIL $input: arrgen.exe and the host's arrgen wrote different texts"; failed=1; continue
  fi
  if [ "$family" = msvc ]; then
    # cl has no C89 mode; clang-cl's is clang's. Wine's C headers write C99's
    # inline where Microsoft's write __inline.
    builds=("$cc /clang:-std=c89 /Dinline=__inline /TC main.c" "$cc /std:c11 /TC main.c" "$cxx /clang:-std=c++98 /TP main.cpp" "$cxx /std:c++17 /TP main.cpp")
  else
    builds=("$cc -std=c89 main.c" "$cc -std=c11 main.c" "$cxx -std=c++98 main.cpp" "$cxx -std=c++17 main.cpp")
  fi
  for build in "${builds[@]}"; do
    rm -f back.bin prog.exe prog.obj
    # shellcheck disable=SC2086
    if [ "$family" = msvc ]; then
      $build "${compile_flags[@]}" /nologo /W4 /WX /clang:-pedantic-errors /c /Foprog.obj > build.log 2>&1 &&
        "$linker" "${link_flags[@]}" /nologo /subsystem:console /out:prog.exe prog.obj >> build.log 2>&1
    else
      $build -pedantic-errors -Wall -Wextra -Werror -static -o prog.exe > build.log 2>&1
    fi || { echo "FAIL $input: $build"; cat build.log; failed=1; continue; }
    if "$emulator" prog.exe back.bin && cmp -s back.bin "$input.bin"; then
      echo "ok   $input: $build"
    else
      echo "FAIL $input: $build gives back other bytes"; failed=1
    fi
  done
done
exit "$failed"
