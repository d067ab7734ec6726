#!/usr/bin/env bash
# What embedding costs at compile time: for headers made from 1, 4 and 16 MiB
# of random input, the time arrgen takes to write the header, and the time and
# peak memory of `gcc -c` and `clang -c` (and `tcc -c` when installed) on a
# file that includes it, and of `g++ -c` and `clang++ -c` on the same file as
# C++. Prints a table.
#
#   bench/compile_cost.sh [path/to/arrgen] [sizes in MiB...]
#
# Defaults: build/arrgen; 1 4 16. Needs /usr/bin/time (GNU time).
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
cat > use.c <<'EOF'
#include "blob.h"
unsigned long blob_size(void) { return blob_SIZE; }
const unsigned char* blob_bytes(void) { return blob; }
EOF

# The C compilers, then the same compiled as C++ (what a C++-only project's
# DECLARE compiles).
compilers=()
for cc in gcc clang tcc g++ clang++; do command -v "$cc" > /dev/null && compilers+=("$cc"); done
as_language() { case "$1" in *++) echo -x c++ ;; esac; }

# "seconds peak-KiB" of a command, its output discarded.
measure() { /usr/bin/time -f "%e %M" "$@" 2>&1 > /dev/null | tail -1; }

printf '%-8s %-10s %12s' "input" "header" "arrgen s"
for cc in "${compilers[@]}"; do printf ' %12s %14s' "$cc -c s" "$cc peak MiB"; done
echo
for mib in "${sizes[@]}"; do
  head -c $((mib << 20)) /dev/urandom > blob.bin
  read -r arrgen_s _ < <(measure "$arrgen" blob.bin blob.h blob)
  header_mib=$(awk -v b="$(wc -c < blob.h)" 'BEGIN { printf "%.0f MiB", b / 1048576 }')
  printf '%-8s %-10s %12s' "$mib MiB" "$header_mib" "$arrgen_s"
  for cc in "${compilers[@]}"; do
    read -r seconds kib < <(measure "$cc" $(as_language "$cc") -O2 -c use.c -o use.o)
    printf ' %12s %14s' "$seconds" "$(awk -v k="$kib" 'BEGIN { printf "%.0f", k / 1024 }')"
  done
  echo
done
echo
echo "arrgen: $arrgen; compilers: ${compilers[*]}; each figure from one run, -O2"
