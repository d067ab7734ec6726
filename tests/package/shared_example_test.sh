#!/usr/bin/env bash
# Builds an example of one embedded file used by two source files and runs
# it, with CMake's arrgen_embed against an installed arrgen and with its Make
# recipe: examples/shared (one file defines it, the other declares it
# extern) or examples/declare (arrgen_embed ... DECLARE, and its Make form).
#   shared_example_test.sh cmake|make|meson|make-cxx|meson-cxx|make-clang19|meson-clang19 ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR ARRGEN_EXE [shared|declare]
# (meson, the C++ and the Clang 19 forms: declare only; with Clang 19 the
# data file takes the bytes with #embed, and a touched logo.bin recompiles
# nothing)
# Exits 77 (skipped) when make, meson or clang-19 is not installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
mode="$1" source_dir="$2" build_dir="$3" arrgen="$4" example="${5:-shared}"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-shared-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($mode): $*"; exit 1; }

cp -r "$source_dir/examples/$example" "$work/src"
program_name=share
[ "$example" = declare ] && program_name=declared
# The declared example as a C++ project: every source compiled as C++ (the
# header's extern "C" then matters), in Meson with no C compiler at all.
cxx=0
case "$mode" in *-cxx) cxx=1; mode="${mode%-cxx}" ;; esac
clang19=0
case "$mode" in
*-clang19)
  clang19=1 mode="${mode%-clang19}"
  command -v clang-19 > /dev/null || { echo "skipped: no clang-19"; exit 77; }
  ;;
esac
if [ "$cxx" = 1 ] && [ "$mode" = meson ]; then
  for f in "$work/src"/*.c; do mv "$f" "${f%.c}.cpp"; done
  sed -i "s/project('arrgen_declare_example', 'c')/project('arrgen_declare_example', 'cpp')/; s/\.c'/.cpp'/g; s/get_compiler('c')/get_compiler('cpp')/; s/c_args:/cpp_args:/" "$work/src/meson.build"
  grep -q "'cpp')" "$work/src/meson.build" || fail "meson.build not made a C++ project"
fi
case "$mode" in
cmake)
  install_copy "$build_dir" "$work/prefix"
  cmake -S "$work/src" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/log" 2>&1 &&
    cmake --build "$work/build" >> "$work/log" 2>&1 || { cat "$work/log"; fail "build"; }
  program="$work/build/$program_name"
  ;;
make)
  command -v make > /dev/null || { echo "skipped: no make"; exit 77; }
  compiler=()
  [ "$cxx" = 1 ] && compiler=(CC=c++)
  [ "$clang19" = 1 ] && compiler=(CC=clang-19)
  make -C "$work/src" ARRGEN="$arrgen" "${compiler[@]}" > "$work/log" 2>&1 || { cat "$work/log"; fail "make"; }
  program="$work/src/$program_name"
  ;;
meson)
  command -v meson > /dev/null || { echo "skipped: no meson"; exit 77; }
  printf "[binaries]\narrgen = '%s'\n" "$arrgen" > "$work/native.ini"
  [ "$clang19" = 1 ] && printf "c = 'clang-19'\n" >> "$work/native.ini"
  (meson setup "$work/build" "$work/src" --native-file "$work/native.ini" && meson compile -C "$work/build") \
    > "$work/log" 2>&1 || { cat "$work/log"; fail "meson"; }
  ! grep -q -e "Input File :" "$work/log" || { cat "$work/log"; fail "the build log shows arrgen's report"; }
  program="$work/build/$program_name"
  ;;
*) fail "unknown mode" ;;
esac

bytes="$source_dir/examples/$example/logo.bin"
sum=$(od -An -v -tu1 "$bytes" | tr -s ' ' '\n' | awk 'NF { s += $1 } END { print s }')
expected="logo: $(wc -c < "$bytes" | tr -d ' ') bytes, sum $sum"
out="$("$program")"
[ "$out" = "$expected" ] || fail "printed '$out', not '$expected'"
if [ "$example" = declare ]; then
  # CONST, or its Make and Meson form: the array is read-only data.
  nm "$program" | grep -q ' R logo$' || fail "logo is not read-only data: $(nm "$program" | grep ' logo$')"
fi
if [ "$clang19" = 1 ]; then
  # The data file took logo.bytes by .incbin or #embed, not arrgen's text.
  if [ "$mode" = make ]; then
    deps="$(cd "$work/src" && clang-19 -M -Igen --embed-dir=gen logo_data.c)"
    rebuild() { make -C "$work/src" ARRGEN="$arrgen" "${compiler[@]}" > "$work/log" 2>&1 || { cat "$work/log"; fail "make"; }; }
    object="$work/src/logo.o"
  else
    deps="$(ninja -C "$work/build" -t deps)"
    rebuild() { meson compile -C "$work/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "meson"; }; }
    object="$(find "$work/build" -name 'logo_data.c.o')"
  fi
  ! grep -q 'logo[.]inc' <<< "$deps" || fail "logo_data.c compiled arrgen's text with clang-19"
  grep -q 'logo[.]def' <<< "$deps" || fail "logo_data.c's dependencies do not name logo.def, which names the bytes"
  # A touched, unchanged logo.bin: converted again, nothing compiled.
  before="$(stat -c '%Y.%y' "$object" "$program")"
  touch_newer "$work/src/logo.bin"
  rebuild
  [ "$(stat -c '%Y.%y' "$object" "$program")" = "$before" ] || fail "a touched logo.bin recompiled the data file"
fi
echo "$example, $mode: $out"
