#!/usr/bin/env bash
# What a set of files costs a CMake build: one arrgen_embed_files() call,
# beside as many arrgen_embed(... DECLARE) calls, for COUNT random files of
# SIZE KiB each. For each, the seconds of the configure step, of the first
# build, of a build after one file is touched (its bytes the same), and after
# one file's bytes change (its size the same). Ninja, with every core.
# Prints a table.
#
#   bench/file_sets.sh [path/to/build] [COUNTxKiB...]
#   bench/file_sets.sh --parts [path/to/build] COUNTxKiB ROUTE PARTS...
#
# Defaults: build/ (installed into a scratch prefix first), 1000x4 and
# 10x16384. --parts times the set's first build and its rebuild after one
# changed file for each PARTS (ROUTE: auto, text, embed): how many
# translation units a set is best compiled in. $CC picks the C compiler.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
parts_mode=0
if [ "${1:-}" = --parts ]; then
  parts_mode=1
  shift
fi
build="$(realpath "${1:-$root/build}")"
shift || true
[ -x "$build/arrgen" ] && [ -x "$build/arrgen-declare" ] || { echo "no arrgen in $build: build it first" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-file-sets-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null

now() { date +%s.%N; }
seconds() {  # COMMAND...: runs it quietly, prints its seconds
  local start end
  start="$(now)"
  "$@" > "$work/last.log" 2>&1 || { cat "$work/last.log" >&2; exit 1; }
  end="$(now)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

# A project of COUNT files of KIB KiB in src/assets; KIND set or single;
# WORDS the set's options.
project() {  # DIR COUNT KIB KIND [WORDS...]
  local dir="$1" count="$2" kib="$3" kind="$4"
  shift 4
  mkdir -p "$dir/assets"
  for i in $(seq 1 "$count"); do head -c $((kib * 1024)) /dev/urandom > "$dir/assets/f$i.bin"; done
  {
    echo "cmake_minimum_required(VERSION 3.20)"
    echo "project(bench LANGUAGES C)"
    echo "find_package(arrgen REQUIRED)"
    echo "add_executable(app main.c)"
    if [ "$kind" = set ]; then
      echo "arrgen_embed_files(app assets BASE assets GLOB assets/*.bin $*)"
    else
      for i in $(seq 1 "$count"); do echo "arrgen_embed(app f$i assets/f$i.bin DECLARE CONST)"; done
    fi
  } > "$dir/CMakeLists.txt"
  if [ "$kind" = set ]; then
    printf '#include "assets.h"\nint main(void) { return assets_at(0) != 0 && assets_at(0)->data[0] == 7; }\n'
  else
    printf '#include "f1.h"\nint main(void) { return f1[0] == 7; }\n'
  fi > "$dir/main.c"
}

configure() { cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release "${@:2}"; }
rebuild() { cmake --build "$1/build"; }
touch_one() { touch -d "@$(($(date +%s) + 2))" "$1/assets/f1.bin"; rebuild "$1"; }
change_one() {
  local size
  size="$(stat -c %s "$1/assets/f1.bin")"
  head -c "$size" /dev/urandom > "$1/assets/f1.bin"
  touch -d "@$(($(date +%s) + 4))" "$1/assets/f1.bin"
  rebuild "$1"
}

echo "$(nproc) cores, $("${CC:-cc}" --version | head -1)"
if [ "$parts_mode" = 1 ]; then
  shape="$1" route="$2"
  shift 2
  count="${shape%x*}" kib="${shape#*x}"
  printf '%-8s %-8s %8s %10s\n' route parts build "changed 1"
  for parts in "$@"; do
    dir="$work/p$parts"
    project "$dir" "$count" "$kib" set ROUTE "$route" PARTS "$parts"
    configure "$dir" > /dev/null
    printf '%-8s %-8s %8s %10s\n' "$route" "$parts" "$(seconds rebuild "$dir")" "$(seconds change_one "$dir")"
    rm -rf "$dir"
  done
  exit 0
fi

shapes=("$@")
[ "${#shapes[@]}" -gt 0 ] || shapes=(1000x4 10x16384)
printf '%-12s %-22s %10s %8s %8s %10s\n' files how configure build touched "changed 1"
for shape in "${shapes[@]}"; do
  count="${shape%x*}" kib="${shape#*x}"
  for kind in set single; do
    dir="$work/$kind-$shape"
    project "$dir" "$count" "$kib" "$kind"
    label="arrgen_embed_files"
    [ "$kind" = single ] && label="$count x arrgen_embed"
    printf '%-12s %-22s %10s %8s %8s %10s\n' "$count x ${kib}K" "$label" "$(seconds configure "$dir")" \
      "$(seconds rebuild "$dir")" "$(seconds touch_one "$dir")" "$(seconds change_one "$dir")"
    rm -rf "$dir"
  done
done
