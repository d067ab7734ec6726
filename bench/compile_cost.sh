#!/usr/bin/env bash
# What embedding costs at compile time, by both routes of a declared array:
# arrgen's text (what every compiler compiles), and C23's #embed of the same
# bytes (what arrgen_embed's DECLARE data file takes where the compiler has
# it). For 1, 4 and 16 MiB of random input, the time arrgen takes to write
# the text, then for each C compiler the time and peak memory of `-O2 -c` on
# the text and, where the compiler has #embed, on the #embed form, with the
# text's time over #embed's. The two objects are checked to hold the same
# bytes. Prints a table.
#
#   bench/compile_cost.sh [path/to/arrgen] [sizes in MiB...]
#
# Defaults: build/arrgen; 1 4 16. Compilers: gcc, clang, clang-19, tcc,
# those installed ($COMPILERS to choose; a C++ compiler, g++ or clang++,
# compiles the text as C++, what DECLARE compiles in a C++-only project, and
# takes no #embed). Needs /usr/bin/time (GNU time).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
arrgen="$(realpath "${1:-$root/build/arrgen}")"
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1 4 16)
[ -x "$arrgen" ] || { echo "no arrgen at $arrgen: build it first (see README.md)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-compile-cost-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
# Both routes define the same const array, as a DECLARE CONST data file does.
cat > text.c <<'C'
#define unsigned const unsigned
#include "blob.inc"
#undef unsigned
C
cat > embed.c <<'C'
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wc23-extensions"
#endif
const unsigned char blob[] = {
#embed "blob.bytes" if_empty(0)
};
C
printf '#if defined(__has_embed)\n#if __has_embed("blob.bytes")\nint has_embed;\n#endif\n#endif\n' > probe.c

compilers=()
for cc in ${COMPILERS:-gcc clang clang-19 tcc}; do command -v "$cc" > /dev/null && compilers+=("$cc"); done
: > blob.bytes
has_embed() { case "$1" in *++*) return 1 ;; esac; "$1" -E probe.c 2> /dev/null | grep -q has_embed; }
as_language() { case "$1" in *++*) echo -x c++ ;; esac; }

# "seconds peak-KiB" of a command, its output discarded.
measure() { /usr/bin/time -f "%e %M" "$@" 2>&1 > /dev/null | tail -1; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
# The array's bytes in an object, as hex.
bytes_of() { objcopy -O binary --only-section=.rodata "$1" /dev/stdout 2> /dev/null | od -An -v -tx1 | tr -d ' \n'; }

printf '%-7s %-9s %-9s %11s %11s %12s %12s %8s\n' input arrgen_s compiler "text s" "text MiB" "#embed s" "#embed MiB" "ratio"
for size in "${sizes[@]}"; do
  head -c $((size << 20)) /dev/urandom > blob.bytes
  read -r arrgen_s _ < <(measure "$arrgen" blob.bytes blob.inc blob)
  for cc in "${compilers[@]}"; do
    # shellcheck disable=SC2046
    read -r text_s text_kib < <(measure "$cc" $(as_language "$cc") -O2 -c text.c -o text.o)
    embed_s=- embed_mib=- ratio=-
    if has_embed "$cc"; then
      read -r embed_s embed_kib < <(measure "$cc" -O2 -c embed.c -o embed.o)
      embed_mib=$(mib "$embed_kib")
      ratio=$(awk -v t="$text_s" -v e="$embed_s" 'BEGIN { if (e > 0) printf "%.1f", t / e; else printf "over %.0f", t / 0.01 }')
      [ "$(bytes_of text.o)" = "$(bytes_of embed.o)" ] || { echo "the two routes gave $cc different bytes" >&2; exit 1; }
    fi
    printf '%-7s %-9s %-9s %11s %11s %12s %12s %8s\n' "$size MiB" "$arrgen_s" "$cc" "$text_s" "$(mib "$text_kib")" \
      "$embed_s" "$embed_mib" "$ratio"
  done
done

# The same through arrgen_embed(... DECLARE CONST), the largest input, with
# the first compiler that has #embed: the whole build (conversion and
# compile, Ninja, -O2) with its data file's #embed, and with
# ARRGEN_EMBED_DIRECTIVE=OFF, the text.
embedding=""
for cc in "${compilers[@]}"; do has_embed "$cc" && { embedding="$cc"; break; }; done
if [ -n "$embedding" ] && command -v cmake > /dev/null && command -v ninja > /dev/null; then
  largest="${sizes[${#sizes[@]}-1]}"
  mkdir consumer
  head -c $((largest << 20)) /dev/urandom > consumer/blob.bin
  printf '#include "blob.h"\nint main(void) { return blob[blob_SIZE - 1]; }\n' > consumer/main.c
  cat > consumer/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES C)
add_subdirectory("$root" arrgen)
add_executable(app main.c)
arrgen_embed(app blob blob.bin DECLARE CONST)
CMAKE
  echo
  for route in ON OFF; do
    cmake -S consumer -B "build-$route" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$embedding" \
      -DARRGEN_EXECUTABLE="$arrgen" -DARRGEN_EMBED_DIRECTIVE=$route > /dev/null
    read -r seconds kib < <(measure cmake --build "build-$route")
    label="#embed"
    [ $route = OFF ] && label="the text (ARRGEN_EMBED_DIRECTIVE=OFF)"
    printf 'arrgen_embed DECLARE CONST, %s MiB, %s: %s s, peak %s MiB, by %s\n' "$largest" "$embedding" "$seconds" \
      "$(mib "$kib")" "$label"
  done
fi

echo
echo "arrgen: $arrgen; -O2 -c, each figure from one run; ratio: the text's time over #embed's"
for cc in "${compilers[@]}"; do echo "$cc: $("$cc" --version 2> /dev/null | head -n 1)"; done
