#!/usr/bin/env bash
# A set of 40 files with awkward names, embedded with arrgen_embed_files()
# and read back by C89, C++98 and C++20 programs; then what a touch, a
# change, an addition and a removal rebuild:
#   files_test.sh GENERATOR:CC:CXX:ROUTE[:cxx] ARRGEN_SOURCE_DIR
# (ROUTE auto, text or embed, as ARRGEN_ROUTE; cxx: a project without C).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
source "$(dirname "${BASH_SOURCE[0]}")/file_set.sh"
IFS=: read -r generator cc cxx route languages <<< "$1"
source_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-files-XXXXXX")"
trap '[ -n "${ARRGEN_KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL ($1): ${*:2}"; exit 1; }
for compiler in "$cc" "$cxx"; do
  command -v "$compiler" > /dev/null || { echo "skipped: no $compiler"; exit 77; }
done

cp -r "$source_dir/tests/package/files" "$work/src"
assets="$work/src/assets"
make_file_set "$assets"
programs=(read_cxx98 read_cxx20)
[ "$languages" = cxx ] || programs=(read_c89 "${programs[@]}")
check() {  # WHEN
  file_set_reading "$assets" "$work/input" "$work/expected"
  for program in "${programs[@]}"; do
    "$work/build/$program" < "$work/input" > "$work/got" || fail "$1" "$program failed"
    cmp -s "$work/got" "$work/expected" || { diff "$work/expected" "$work/got" | head -20; fail "$1" "$program read other bytes"; }
  done
  if [ "$languages" != cxx ]; then
    [ "$("$work/build/empty_set")" = empty ] || fail "$1" "the empty set"
    [ "$("$work/build/read_made")" = "made at build time" ] || fail "$1" "the file another rule writes"
  fi
}
build() {  # WHEN
  cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$1" "build"; }
}
compiled() { grep "Building" "$work/build.log" | grep -c "$1" || true; }
expect_compiled() {  # WHEN PATTERN N
  [ "$(compiled "$2")" = "$3" ] || { cat "$work/build.log"; fail "$1" "$(compiled "$2") compiles of $2, not $3"; }
}

options=(-G "$generator" -DARRGEN_SOURCE_DIR="$source_dir" -DCMAKE_CXX_COMPILER="$cxx" -DARRGEN_ROUTE="$route")
if [ "$languages" = cxx ]; then
  options+=(-DLANGUAGES=CXX)
else
  options+=(-DCMAKE_C_COMPILER="$cc")
fi
cmake -S "$work/src" -B "$work/build" "${options[@]}" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail configure "configure"; }
build "first build"
check "first build"
tables=$(( ${#programs[@]} ))

# A touched file: nothing compiles.
touch_newer "$assets/sub/x"
build touch
expect_compiled touch "assets[.]part\|assets[.]index\|read" 0
check touch

# One file's bytes changed, its size kept: in each program, only the part
# that holds it compiles (read_cxx20 has four).
head -c "$(stat -c %s "$assets/plain.txt")" /dev/urandom > "$assets/plain.txt"
touch_newer "$assets/plain.txt"
build "changed bytes"
expect_compiled "changed bytes" "assets[.]part[0-9]*[.]c" "$tables"
expect_compiled "changed bytes" "assets[.]index\|read[0-9]*[.]c\|read[.]c" 0
check "changed bytes"

# Its size changed too: the part and the table.
head -c 100 /dev/urandom > "$assets/plain.txt"
touch_newer "$assets/plain.txt"
build "changed size"
expect_compiled "changed size" "assets[.]part[0-9]*[.]c" "$tables"
expect_compiled "changed size" "assets[.]index" "$tables"
check "changed size"

# A file added under the pattern, then removed: the next build has it, then
# does not.
head -c 77 /dev/urandom > "$assets/more/added file"
build "added"
check "added"
rm "$assets/more/added file"
build "removed"
check "removed"
# In a directory of its own, new too: found, and then watched.
mkdir -p "$assets/new dir/deeper"
head -c 5 /dev/urandom > "$assets/new dir/deeper/x"
build "added in a new directory"
check "added in a new directory"
head -c 6 /dev/urandom > "$assets/new dir/deeper/y"
build "added in that directory"
check "added in that directory"
rm -r "$assets/new dir"
build "directory removed"
check "directory removed"
grep -q "added file" "$work/build/arrgen_embed/read_cxx20/assets.index.def" && fail removed "the table still has the file"
# A build tree inside the directory a pattern looks in is neither watched
# (a build there would configure again because the last one wrote files)
# nor in the set (CMakeCache.txt would match *.txt).
if [ "$route" = auto ] && [ -z "$languages" ]; then
  mkdir -p "$work/in-source"
  printf 'a' > "$work/in-source/a.txt"
  cat > "$work/in-source/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(in_source C)
add_subdirectory("$source_dir" arrgen)
add_executable(app main.c)
arrgen_embed_files(app set GLOB *.txt CONFIGURE_DEPENDS)
CMAKE
  printf '#include "set.h"\nint main(void) { return set_find("a.txt") == 0; }\n' > "$work/in-source/main.c"
  cmake -S "$work/in-source" -B "$work/in-source/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail in-source configure; }
  for run in 1 2 3; do
    cmake --build "$work/in-source/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail in-source build; }
  done
  grep -q "Configuring done\|Re-running CMake" "$work/build.log" && { cat "$work/build.log"; fail in-source "a build configured again"; }
  "$work/in-source/build/app" || fail in-source "the set"
  cmake "$work/in-source/build" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail in-source reconfigure; }
  listed="$(tail -n +2 "$work/in-source/build/arrgen_embed/app/set.list")"
  [ "$listed" = "$work/in-source/CMakeLists.txt
$work/in-source/a.txt" ] || fail in-source "the set holds the build's files: $listed"
fi
echo "files $1: all passed"
