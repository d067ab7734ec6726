#!/usr/bin/env bash
# Builds and runs a consumer project against arrgen, as users do:
#   consumer_test.sh install|subdirectory|fetchcontent GENERATOR ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
# then checks that a build with nothing changed regenerates nothing, that a
# touched but unchanged file compiles nothing again, and that changing an
# embedded file, or the arrgen executable, regenerates its headers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
mode="$1" generator="$2" source_dir="$3" build_dir="$4"

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-consumer-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/tests/package/consumer" "$work/src"
mkdir -p "$work/src/data"
head -c 5000 /dev/urandom > "$work/src/first.bin"
head -c 777 /dev/urandom > "$work/src/data/second.bin"

fail() { echo "FAIL: $*"; exit 1; }

if [ "$mode" = install ]; then
  install_copy "$build_dir" "$work/prefix"
  for f in bin/arrgen share/man/man1/arrgen.1 lib/cmake/arrgen/arrgenConfig.cmake \
           lib/cmake/arrgen/arrgenConfigVersion.cmake lib/cmake/arrgen/ArrgenEmbed.cmake; do
    [ -e "$work/prefix/$f" ] || fail "install did not put $f in the prefix"
  done
  configure=(-DCMAKE_PREFIX_PATH="$work/prefix")
  tool="$work/prefix/bin/arrgen"
elif [ "$mode" = fetchcontent ]; then
  configure=(-DARRGEN_FETCH_DIR="$source_dir")
  tool="$work/build/_deps/arrgen-build/arrgen"
else
  configure=(-DARRGEN_SOURCE_DIR="$source_dir")
  tool="$work/build/arrgen/arrgen"
fi

cmake -S "$work/src" -B "$work/build" -G "$generator" "${configure[@]}" > "$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
build() { cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }; }
embedded() { grep -c "Embedding" "$work/build.log" || true; }
compiled() { grep -c "Building C" "$work/build.log" || true; }
objects() { find "$work/build" -name '*.o' -printf '%p %T@\n' | sort; }
# Make runs a conversion whose header it left as it was on every build
# after, until the input is older than the header; Ninja records it once.
again() { if [ "$generator" = Ninja ]; then echo 0; else echo "$1"; fi; }
check_apps() {
  "$work/build/c_app" "$work/src/first.bin" "$work/src/data/second.bin" || fail "c_app"
  "$work/build/cxx_app" "$work/src/first.bin" "$work/src/data/second.bin" || fail "cxx_app"
}

build
[ "$(embedded)" = 4 ] || { cat "$work/build.log"; fail "first build embedded $(embedded) files, not 4"; }
# A successful build shows the build tool's lines only, never arrgen's report.
! grep -q -e "Input File :" -e "Output File:" "$work/build.log" ||
  { cat "$work/build.log"; fail "the build log shows arrgen's report"; }
check_apps

build
[ "$(embedded)" = 0 ] || { cat "$work/build.log"; fail "a build with nothing changed regenerated headers"; }

# A touched file that holds the same bytes is converted again, but its
# headers are left as they were: nothing that includes them is compiled.
objects > "$work/objects.before"
touch_newer "$work/src/first.bin"
build
[ "$(embedded)" = 2 ] || { cat "$work/build.log"; fail "touching first.bin regenerated $(embedded) headers, not 2"; }
[ "$(compiled)" = 0 ] || { cat "$work/build.log"; fail "touching first.bin compiled $(compiled) files again"; }
objects | cmp -s - "$work/objects.before" || fail "touching first.bin changed an object file"
build
[ "$(embedded)" = "$(again 2)" ] || { cat "$work/build.log"; fail "the build after the touch converted $(embedded) files"; }
[ "$(compiled)" = 0 ] || { cat "$work/build.log"; fail "the build after the touch compiled $(compiled) files"; }

head -c 6000 /dev/urandom > "$work/src/first.bin"
touch_newer "$work/src/first.bin"
build
[ "$(embedded)" = 2 ] || { cat "$work/build.log"; fail "changing first.bin regenerated $(embedded) headers, not 2"; }
grep "Embedding" "$work/build.log" | grep -q second &&
  fail "changing first.bin regenerated second.h"
check_apps

touch_newer "$tool"
build
[ "$(embedded)" = 4 ] || { cat "$work/build.log"; fail "a new arrgen regenerated $(embedded) headers, not 4"; }
[ "$(compiled)" = 0 ] || { cat "$work/build.log"; fail "a new arrgen with the same texts compiled $(compiled) files"; }
check_apps

build
[ "$(embedded)" = "$(again 4)" ] || fail "the build after that regenerated $(embedded) headers"
[ "$(compiled)" = 0 ] || fail "the build after that compiled $(compiled) files"
echo "consumer project ($mode, $generator): ok"
