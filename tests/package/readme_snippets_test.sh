#!/usr/bin/env bash
# The snippets of README.md are the ones that work, each pasted into an empty
# project with main.c and a file to embed, built and run: find_package
# against an install of this build, FetchContent from this repository and
# from the archive `git archive` makes of it, the Makefile with arrgen on
# PATH, the Meson one with arrgen named in a native file.
#   readme_snippets_test.sh ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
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
for name in cmake-find-package cmake-fetchcontent cmake-fetchcontent-archive main-c make meson; do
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

install_copy "$build_dir" "$work/prefix"
project "$work/installed" cmake-find-package
cmake -S "$work/installed" -B "$work/installed/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "find_package: configure"; }
cmake --build "$work/installed/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "find_package: build"; }
check_run "$work/installed/build" find_package

# FetchContent from the repository (this commit) and from the archive that
# the README's `git archive` command makes of it.
fetched() {  # SNIPPET LABEL PLACEHOLDER VALUE [PLACEHOLDER VALUE]
  local snippet_name="$1" label="$2" dir="$work/$1"
  shift 2
  project "$dir" "$snippet_name"
  while [ "$#" -gt 0 ]; do
    python3 - "$dir/CMakeLists.txt" "$1" "$2" <<'PY'
import sys
path, placeholder, value = sys.argv[1:4]
text = open(path).read()
assert placeholder in text, placeholder
open(path, "w").write(text.replace(placeholder, value))
PY
    shift 2
  done
  cmake -S "$dir" -B "$dir/build" -G Ninja > "$work/log" 2>&1 || { cat "$work/log"; fail "$label: configure"; }
  ! grep -q "CMake Warning" "$work/log" || { cat "$work/log"; fail "$label: configuring warns"; }
  cmake --build "$dir/build" > "$work/log" 2>&1 || { cat "$work/log"; fail "$label: build"; }
  ! grep -q -e "Input File :" -e "Output File:" "$work/log" || { cat "$work/log"; fail "the build log shows arrgen's report"; }
  check_run "$dir/build" "$label"
}
if git -C "$source_dir" rev-parse HEAD > /dev/null 2>&1; then
  commit="$(git -C "$source_dir" rev-parse HEAD)"
  fetched cmake-fetchcontent "FetchContent from the repository" \
    "<URL or path of the arrgen repository>" "$source_dir" "<a commit: there are no release tags yet>" "$commit"
  (cd "$source_dir" && git archive --prefix=arrgen/ -o "$work/arrgen.tar.gz" HEAD)
else
  echo "FetchContent from the repository: not a git checkout, the archive made with tar"
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git --transform 's|^\.|arrgen|' -czf "$work/arrgen.tar.gz" .
fi
fetched cmake-fetchcontent-archive "FetchContent from the archive" "<path or URL of arrgen.tar.gz>" "$work/arrgen.tar.gz"

# The Makefile, as pasted, with arrgen on PATH.
if command -v make > /dev/null; then
  mkdir -p "$work/make/assets"
  snippet make > "$work/make/Makefile"
  snippet main-c > "$work/make/main.c"
  printf '\x42logo bytes' > "$work/make/assets/logo.bin"
  tool_dir="$work/tool"
  mkdir -p "$tool_dir"
  cp "$build_dir/arrgen" "$tool_dir/arrgen"
  PATH="$tool_dir:$PATH" make -C "$work/make" > "$work/log" 2>&1 || { cat "$work/log"; fail "make: build"; }
  ! grep -q -e "Input File :" "$work/log" || { cat "$work/log"; fail "make shows arrgen's report"; }
  check_run "$work/make" make
  # A file name that is no identifier gives one, and a header that compiles.
  printf 'dash' > "$work/make/assets/my-logo.bin"
  PATH="$tool_dir:$PATH" make -C "$work/make" gen/my-logo.h > "$work/log" 2>&1 || { cat "$work/log"; fail "make: my-logo"; }
  printf '#include "my-logo.h"\nint main(void) { return my_logo_SIZE == 4 && my_logo[0] == 0x64 ? 0 : 1; }\n' \
    > "$work/make/dash.c"
  cc -Wall -Werror -I"$work/make/gen" -o "$work/make/dash" "$work/make/dash.c" && "$work/make/dash" ||
    fail "make: assets/my-logo.bin does not give the array my_logo"
  echo "make: assets/my-logo.bin gives my_logo"
else
  echo "make: not installed, the Makefile not built"
fi

# The Meson snippet, as pasted under a project() line, with an executable
# of the embedded headers and arrgen named in a native file.
if command -v meson > /dev/null && command -v ninja > /dev/null; then
  mkdir -p "$work/meson/assets"
  { echo "project('app', 'c')"; snippet meson; echo "executable('app', 'main.c', embedded)"; } > "$work/meson/meson.build"
  snippet main-c > "$work/meson/main.c"
  printf '\x42logo bytes' > "$work/meson/assets/logo.bin"
  printf 'Hello' > "$work/meson/assets/greeting.txt"
  printf "[binaries]\narrgen = '%s'\n" "$build_dir/arrgen" > "$work/native.ini"
  (meson setup "$work/meson/build" "$work/meson" --native-file "$work/native.ini" && meson compile -C "$work/meson/build") \
    > "$work/log" 2>&1 || { cat "$work/log"; fail "meson: build"; }
  ! grep -q -e "Input File :" "$work/log" || { cat "$work/log"; fail "meson shows arrgen's report"; }
  check_run "$work/meson/build" meson
else
  echo "meson: not installed, the Meson snippet not built"
fi
