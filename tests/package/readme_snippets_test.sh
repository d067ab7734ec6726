#!/usr/bin/env bash
# The snippets of README.md are the ones that work: the CMake ones are built
# into a project with a file to embed and run, by find_package against an
# install of this build and by FetchContent from an archive of these sources;
# the Make and Meson ones stand word for word in the example recipes, which
# their own tests build.
#   readme_snippets_test.sh ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
set -euo pipefail
source_dir="$1" build_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-readme-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The fenced block that follows "<!-- snippet: NAME -->".
snippet() {
  awk -v name="$1" '
    $0 == "<!-- snippet: " name " -->" { want = 1; next }
    want && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$source_dir/README.md"
}
for name in cmake-find-package cmake-fetchcontent main-c make meson; do
  [ -n "$(snippet "$name")" ] || fail "README.md has no snippet $name"
done

# Each project: the snippet under a project() line, main.c, logo.bin.
project() {  # DIR SNIPPET
  mkdir -p "$1"
  { echo "cmake_minimum_required(VERSION 3.20)"; echo "project(app LANGUAGES C)"; snippet "$2"; } > "$1/CMakeLists.txt"
  snippet main-c > "$1/main.c"
  printf '\x42logo bytes' > "$1/logo.bin"
}
check_run() {  # BUILD_DIR LABEL
  local out
  out="$("$1/app")" || fail "$2: the program failed"
  [ "$out" = "11 bytes, the first 0x42" ] || fail "$2: printed '$out'"
  echo "$2: $out"
}

cmake --install "$build_dir" --prefix "$work/prefix" > /dev/null
project "$work/installed" cmake-find-package
cmake -S "$work/installed" -B "$work/installed/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "find_package: configure"; }
cmake --build "$work/installed/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "find_package: build"; }
check_run "$work/installed/build" find_package

# An archive of these sources, as a release's would be.
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -czf "$work/arrgen-src.tar.gz" .
project "$work/fetched" cmake-fetchcontent
sed -i "s|<path or URL of an arrgen source archive>|$work/arrgen-src.tar.gz|" "$work/fetched/CMakeLists.txt"
cmake -S "$work/fetched" -B "$work/fetched/build" -G Ninja > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "FetchContent: configure"; }
cmake --build "$work/fetched/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "FetchContent: build"; }
! grep -q -e "Input File :" -e "Output File:" "$work/log" || { cat "$work/log"; fail "the build log shows arrgen's report"; }
check_run "$work/fetched/build" FetchContent

# Word for word in the recipes.
contains() {  # FILE SNIPPET
  snippet "$2" > "$work/$2.snippet"
  python3 - "$1" "$work/$2.snippet" <<'PY' || fail "the $2 snippet is not in $1"
import sys
whole, part = (open(p).read() for p in sys.argv[1:3])
sys.exit(0 if part in whole else 1)
PY
  echo "$2: as in ${1#$source_dir/}"
}
contains "$source_dir/examples/make/Makefile" make
contains "$source_dir/examples/meson/meson.build" meson
