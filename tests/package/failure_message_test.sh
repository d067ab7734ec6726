#!/usr/bin/env bash
# A build whose input arrgen cannot read fails, and its log says why: the
# tool's own "Can't open source file: ..." reaches the user, whatever the
# recipe does with the report of a successful run.
#   failure_message_test.sh cmake|make|meson ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR ARRGEN_EXE
# The build runs as an ordinary user (nobody) when the test runs as root,
# since root reads any file. Exits 77 (skipped) when the recipe's tool, or a
# way to become that user, is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
recipe="$1" source_dir="$2" build_dir="$3" arrgen="$4"

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-failure-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($recipe): $*"; [ -f "$work/build.log" ] && cat "$work/build.log"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

# Runs a command as the user the build runs as.
as_user() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$@"
  else
    "$@"
  fi
}
if [ "$(id -u)" = 0 ]; then
  command -v setpriv > /dev/null || skip "no setpriv to build as an ordinary user"
fi

# The tool where that user may run it.
mkdir -p "$work/bin"
cp "$arrgen" "$work/bin/arrgen"

case "$recipe" in
cmake)
  install_copy "$build_dir" "$work/prefix"
  cp -r "$source_dir/examples" "$work/src"
  unreadable="$work/src/message.txt"
  expected="Can't open source file: $unreadable"
  build() {
    as_user cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/setup.log" 2>&1 ||
      { cat "$work/setup.log"; fail "configure"; }
    as_user cmake --build "$work/build"
  }
  ;;
make)
  command -v make > /dev/null || skip "no make"
  cp -r "$source_dir/examples/make" "$work/src"
  printf 'secret' > "$work/src/assets/bad.bin"
  unreadable="$work/src/assets/bad.bin"
  expected="Can't open source file: assets/bad.bin"
  build() { (cd "$work/src" && as_user make ARRGEN="$work/bin/arrgen"); }
  ;;
meson)
  command -v meson > /dev/null || skip "no meson"
  command -v ninja > /dev/null || skip "no ninja"
  cp -r "$source_dir/examples/meson" "$work/src"
  printf 'secret' > "$work/src/assets/bad.bin"
  sed -i "s|\['logo', 'assets/logo.bin'\]|&, ['bad', 'assets/bad.bin']|" "$work/src/meson.build"
  grep -q "'assets/bad.bin'" "$work/src/meson.build" || fail "could not add an input to meson.build"
  printf "[binaries]\narrgen = '%s'\n" "$work/bin/arrgen" > "$work/native.ini"
  unreadable="$work/src/assets/bad.bin"
  expected="Can't open source file: ../src/assets/bad.bin"
  build() {
    as_user meson setup "$work/build" "$work/src" --native-file "$work/native.ini" > "$work/setup.log" 2>&1 ||
      { cat "$work/setup.log"; fail "meson setup"; }
    as_user meson compile -C "$work/build"
  }
  ;;
*) fail "unknown recipe" ;;
esac

chmod -R a+rwX "$work"
chmod 000 "$unreadable"
if build > "$work/build.log" 2>&1; then
  fail "the build succeeded with an input it cannot read"
fi
grep -qxF "$expected" "$work/build.log" || fail "the build log lacks the line '$expected'"
# The tool's status is the recipe's.
if [ "$recipe" = make ]; then grep -q "Error 1$" "$work/build.log" || fail "make did not see status 1"; fi
echo "$recipe: the failed build shows \"$expected\""
