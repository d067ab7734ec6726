#!/usr/bin/env bash
# The round trip for Windows, driven from the build host: arrgen.exe (under
# the emulator, Wine) converts each input; the text is byte for byte what
# arrgen built for the host writes; the target's C and C++ compilers compile
# it strictly; and the program, run under the emulator, writes back exactly
# the input's bytes.
#   round_trip.sh ARRGEN_EXE TARGET_CC TARGET_CXX EMULATOR SOURCE_DIR
set -euo pipefail
exe="$1" cc="$2" cxx="$3" emulator="$4" source_dir="$5"
export WINEDEBUG="${WINEDEBUG:--all}"

# In the build tree: Wine gives files on tmpfs no identity of their own.
work="$(mktemp -d "$PWD/round-trip-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

c++ -std=c++17 -O2 -I"$source_dir/src" -o host-arrgen \
  "$source_dir/src/main.cpp" "$source_dir/src/array_source_writer.cpp" "$source_dir/src/platform_posix.cpp" "$source_dir/src/platform_posix_output.cpp" \
  "$source_dir/src/posix_signals.cpp" "$source_dir/src/posix_kernel_linux.cpp"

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
  for build in "$cc -std=c89 main.c" "$cc -std=c11 main.c" "$cxx -std=c++98 main.cpp" "$cxx -std=c++17 main.cpp"; do
    rm -f back.bin prog.exe
    # shellcheck disable=SC2086
    if ! $build -pedantic-errors -Wall -Wextra -Werror -static -o prog.exe > build.log 2>&1; then
      echo "FAIL $input: $build"; cat build.log; failed=1; continue
    fi
    if "$emulator" prog.exe back.bin && cmp -s back.bin "$input.bin"; then
      echo "ok   $input: $build"
    else
      echo "FAIL $input: $build gives back other bytes"; failed=1
    fi
  done
done
exit "$failed"
