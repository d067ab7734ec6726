#!/usr/bin/env bash
# Builds examples/files (a web site's files as one table) with CMake against
# an installed arrgen, with its Make recipe or with its Meson one, and runs
# it; then what a touched file, a changed one and (CMake) an added one
# rebuild:
#   files_example_test.sh cmake|make|meson ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR ARRGEN_EXE
# Exits 77 (skipped) when make or meson is not installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
mode="$1" source_dir="$2" build_dir="$3" arrgen="$4"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-files-example-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($mode): $*"; exit 1; }
command -v "$mode" > /dev/null || { echo "skipped: no $mode"; exit 77; }
cp -r "$source_dir/examples/files" "$work/src"
web="$work/src/web"

case "$mode" in
cmake)
  install_copy "$build_dir" "$work/prefix"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/log" 2>&1 ||
    { cat "$work/log"; fail "configure"; }
  build() { cmake --build "$work/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "build"; }; }
  program="$work/build/site" objects="$work/build/CMakeFiles/site.dir"
  ;;
make)
  build() { make -C "$work/src" ARRGEN="$arrgen" > "$work/log" 2>&1 || { cat "$work/log"; fail "make"; }; }
  program="$work/src/site" objects="$work/src"
  ;;
meson)
  printf "[binaries]\narrgen = '%s'\n" "$arrgen" > "$work/native.ini"
  meson setup "$work/build" "$work/src" --native-file "$work/native.ini" > "$work/log" 2>&1 ||
    { cat "$work/log"; fail "meson setup"; }
  build() { meson compile -C "$work/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "meson compile"; }; }
  program="$work/build/site" objects="$work/build"
  ;;
*) echo "usage: files_example_test.sh cmake|make|meson ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR ARRGEN_EXE" >&2; exit 2 ;;
esac

# What the program prints for PATH: every file with its size, in the byte
# order of the paths, then the one PATH names.
expected() {
  (cd "$web" && find . -type f -printf '%P\n' | LC_ALL=C sort | while IFS= read -r path; do
     echo "$path: $(wc -c < "$path" | tr -d ' ') bytes"; done)
  cat "$web/$1"
}
check() {  # WHEN PATH
  "$program" "$2" > "$work/got" || fail "$1: the program failed"
  expected "$2" | cmp -s - "$work/got" || { expected "$2" | diff - "$work/got"; fail "$1: other bytes"; }
}
objects_now() { find "$objects" -name '*.o' -printf '%p %T@\n' | sort; }

build
check "first build" style.css
before="$(objects_now)"
touch_newer "$web/style.css"
build
[ "$(objects_now)" = "$before" ] || fail "a touched file recompiled something"
printf 'p { color: teal; }\n' >> "$web/style.css"
touch_newer "$web/style.css"
build
check "changed" style.css
if [ "$mode" = cmake ]; then
  printf 'new page\n' > "$web/new.html"
  build
  check "added" new.html
fi
echo "files example ($mode): built, read back, rebuilt as it should"
