#!/usr/bin/env bash
# Builds the Make and Meson examples against the freshly built arrgen, runs
# them, and checks that rebuilds are exact: nothing changed runs nothing, a
# touched input that holds the same bytes compiles nothing, an edited input
# regenerates only its own header.
#   recipes_test.sh make|meson|meson_cross ARRGEN_SOURCE_DIR ARRGEN_EXE
# Exits 77 (skipped) when make, meson or a cross toolchain is not installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
recipe="$1" source_dir="$2" arrgen="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-recipe-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($recipe): $*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }
count() { grep -c "$1" "$work/build.log" || true; }
expect_count() {  # WHAT PATTERN N
  [ "$(count "$2")" = "$3" ] || { cat "$work/build.log"; fail "$1: $(count "$2") lines '$2', not $3"; }
}
size_of() { wc -c < "$1" | tr -d ' '; }
expect_line() {  # OUTPUT LINE
  grep -qxF "$2" "$1" || { cat "$1"; fail "the program did not print '$2'"; }
}

case "$recipe" in
make)
  command -v make > /dev/null || skip "no make"
  cp -r "$source_dir/examples/make" "$work/src"
  cd "$work/src"
  build() { make ARRGEN="$arrgen" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "make"; }; }
  build
  expect_count "first make" "^arrgen " 3
  grep -qF "arrgen assets/font-data.bin -> gen/font-data.bin.h (font_data_bin)" "$work/build.log" ||
    fail "the array name is not derived from the file name"
  ./show > "$work/show.out"
  expect_line "$work/show.out" "logo.bin: $(size_of assets/logo.bin) bytes, first 0x$(od -An -tx1 -N1 assets/logo.bin | tr -d ' ' | tr a-f A-F)"
  build
  expect_count "second make" "^arrgen \|cc " 0
  # A touched input that holds the same bytes: converted again, its header
  # left as it was, nothing compiled; Make converts it again on each build
  # after, since the input stays newer than the header.
  objects="$(stat -c '%n %Y.%y' main.o show gen/*.h)"
  touch_newer assets/logo.bin
  for turn in touch "make after the touch"; do
    build
    expect_count "$turn" "^arrgen assets/logo.bin" 1
    expect_count "$turn" "^arrgen \|cc " 1
    [ "$(stat -c '%n %Y.%y' main.o show gen/*.h)" = "$objects" ] || fail "$turn: an object or a header changed"
  done
  head -c 99 /dev/urandom > assets/logo.bin
  touch_newer assets/logo.bin
  build
  expect_count "logo.bin edited" "^arrgen " 1
  expect_count "logo.bin edited" "^arrgen assets/logo.bin" 1
  ./show > "$work/show.out"
  expect_line "$work/show.out" "logo.bin: 99 bytes, first 0x$(od -An -tx1 -N1 assets/logo.bin | tr -d ' ' | tr a-f A-F)"
  build
  expect_count "make after that" "^arrgen " 0
  echo "Make recipe: ok"
  ;;

meson|meson_cross)
  command -v meson > /dev/null || skip "no meson"
  command -v ninja > /dev/null || skip "no ninja"
  cp -r "$source_dir/examples/meson" "$work/src"
  cd "$work/src"
  # The tool named as a program of the build machine.
  printf "[binaries]\narrgen = '%s'\n" "$arrgen" > "$work/native.ini"
  setup=(--native-file "$work/native.ini")
  show=(./build/show)
  if [ "$recipe" = meson_cross ]; then
    command -v x86_64-w64-mingw32-gcc-posix > /dev/null || skip "no MinGW-w64"
    command -v wine > /dev/null || skip "no Wine"
    source "$(dirname "${BASH_SOURCE[0]}")/meson_cross.sh"
    mingw_cross_file "$work/cross.ini" "$source_dir"
    setup+=(--cross-file "$work/cross.ini")
    show=("$source_dir/cmake/toolchains/wine-run.sh" ./build/show.exe)
  fi
  meson setup build "${setup[@]}" > "$work/setup.log" 2>&1 || { cat "$work/setup.log"; fail "meson setup"; }
  grep -q "Program arrgen found: YES" "$work/setup.log" || { cat "$work/setup.log"; fail "arrgen not found"; }
  build() { meson compile -C build > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "meson compile"; }; }
  run() {
    "${show[@]}" | tr -d '\r' > "$work/show.out" || fail "show"
    expect_line "$work/show.out" "logo: $(size_of assets/logo.bin) bytes, first 0x$(od -An -tx1 -N1 assets/logo.bin | tr -d ' ' | tr a-f A-F)"
    expect_line "$work/show.out" "greeting: $(size_of assets/greeting.txt) bytes, first 0x48"
  }
  build
  expect_count "first build" "Generating" 2
  ! grep -q -e "Input File :" -e "Output File:" "$work/build.log" || { cat "$work/build.log"; fail "the build log shows arrgen's report"; }
  run
  build
  grep -q "no work to do" "$work/build.log" || { cat "$work/build.log"; fail "a build with nothing changed ran something"; }
  # A touched input that holds the same bytes: converted again, the header
  # left as it was, nothing compiled; Ninja records that and is quiet after.
  objects="$(find build -name '*.o' -o -name '*.h' -o -name show -type f | sort | xargs stat -c '%n %Y.%y')"
  touch_newer assets/logo.bin
  build
  expect_count "logo.bin touched" "Generating.*logo" 1
  expect_count "logo.bin touched" "Compiling\|Linking" 0
  [ "$(find build -name '*.o' -o -name '*.h' -o -name show -type f | sort | xargs stat -c '%n %Y.%y')" = "$objects" ] ||
    fail "touching logo.bin changed an object or a header"
  build
  grep -q "no work to do" "$work/build.log" || { cat "$work/build.log"; fail "the build after the touch ran something"; }
  head -c 77 /dev/urandom > assets/logo.bin
  touch_newer assets/logo.bin
  build
  expect_count "logo.bin edited" "Generating" 1
  expect_count "logo.bin edited" "Generating.*logo" 1
  run
  echo "Meson recipe ($recipe): ok"
  ;;

*) fail "unknown recipe" ;;
esac
