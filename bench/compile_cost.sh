#!/usr/bin/env bash
# What embedding costs at compile time, by every route of a declared array,
# as arrgen-declare writes its definition for DECLARE CONST: arrgen's text
# (what every compiler compiles), C23's #embed (where the compiler has it)
# and the assembler's .incbin (where GCC or Clang drive a GNU assembler).
# For each size of random input, the time arrgen takes to write the text,
# then for each compiler and route the time and peak memory of `-O2 -c` on
# the definition, and that time over an empty file's. The objects of every
# route are checked to hold the same bytes. Prints a table.
#
#   bench/compile_cost.sh [path/to/build] [sizes in MiB...]
#
# Defaults: build/ (its arrgen and arrgen-declare); 1 16 64. Compilers:
# gcc, clang, clang-19, those installed ($COMPILERS to choose;
# arm-none-eabi-gcc and x86_64-w64-mingw32-gcc take their own flags). The
# text is compiled up to $TEXT_UP_TO MiB only (default 16: at 64 MiB it takes
# gcc minutes and 8 GB). Needs /usr/bin/time (GNU time) and objcopy.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1 16 64)
text_up_to="${TEXT_UP_TO:-16}"
arrgen="$build/arrgen" declare="$build/arrgen-declare"
[ -x "$arrgen" ] && [ -x "$declare" ] || { echo "no arrgen and arrgen-declare in $build: build them first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-compile-cost-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

compilers=()
for cc in ${COMPILERS:-gcc clang clang-19 arm-none-eabi-gcc x86_64-w64-mingw32-gcc}; do
  command -v "$cc" > /dev/null && compilers+=("$cc")
done
flags_of() {  # COMPILER: what it needs beyond -O2 -c
  case "$1" in
    arm-none-eabi-*) echo -mcpu=cortex-m4 -mthumb ;;
  esac
}
: > empty.c
printf '#if defined(__has_embed)\n#if __has_embed("empty.c")\nint has_embed;\n#endif\n#endif\n' > probe.c
has_embed() { "$1" -E probe.c 2> /dev/null | grep -q has_embed; }
# "seconds peak-KiB" of a command, its output discarded; "fails" when it fails.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1 || { echo "fails"; return; }
  tail -n 1 "$work/time"
}
# The array's bytes in an object, as a hash: every route's must agree. The
# first of its sections that is there (.incbin's own on ELF), cut to the
# array's size, past any padding.
bytes_of() {  # OBJECT OBJCOPY SIZE
  local section
  for section in .rodata.blob .rodata .rdata; do
    "$2" -O binary --only-section="$section" "$1" "$work/section" 2> /dev/null || continue
    [ -s "$work/section" ] && break
  done
  head -c "$3" "$work/section" | md5sum | cut -c1-12
}
objcopy_of() { case "$1" in x86_64-w64-mingw32-*) echo x86_64-w64-mingw32-objcopy ;; arm-none-eabi-*) echo arm-none-eabi-objcopy ;; *) echo objcopy ;; esac; }

printf '%-6s %-9s %-24s %-7s %9s %10s %9s %s\n' input arrgen_s compiler route seconds "peak MiB" "÷ empty" bytes
for size in "${sizes[@]}"; do
  head -c $((size << 20)) /dev/urandom > blob.bin
  written="$(measure "$arrgen" blob.bin blob.inc blob)"
  for cc in "${compilers[@]}"; do
    # shellcheck disable=SC2046
    empty="$(measure "$cc" $(flags_of "$cc") -O2 -c empty.c -o empty.o)"
    empty_s="${empty%% *}"
    for route in text embed incbin; do
      [ "$route" = text ] && [ "$size" -gt "$text_up_to" ] && continue
      if [ "$route" = embed ] && ! has_embed "$cc"; then
        printf '%-6s %-9s %-24s %-7s %9s\n' "${size}M" "${written%% *}" "$cc" embed "no #embed: the text"
        continue
      fi
      rm -rf "$route" && mkdir "$route"
      cp blob.inc "$route/"
      "$declare" "$route/blob.inc" blob "$route" CONST ROUTE "$route" COMPILER gnu OBJECT any
      printf '#include "blob.def"\n' > "$route/blob.c"
      # shellcheck disable=SC2046
      got="$(measure "$cc" $(flags_of "$cc") -O2 -I"$route" -Wa,-I"$route" -c "$route/blob.c" -o "$route.o")"
      if [ "$got" = fails ]; then
        printf '%-6s %-9s %-24s %-7s %9s\n' "${size}M" "${written%% *}" "$cc" "$route" "fails"
        continue
      fi
      seconds="${got%% *}" peak="${got#* }"
      printf '%-6s %-9s %-24s %-7s %9s %10s %9s %s\n' "${size}M" "${written%% *}" "$cc" "$route" "$seconds" \
        "$(awk -v k="$peak" 'BEGIN { printf "%.0f", k / 1024 }')" \
        "$(awk -v s="$seconds" -v e="$empty_s" 'BEGIN { printf "%.0f", (e > 0 ? s / e : 0) }')" \
        "$(bytes_of "$route.o" "$(objcopy_of "$cc")" $((size << 20)))"
    done
  done
done
