#!/usr/bin/env bash
# The build descriptions agree: CMake's project(), meson.build's project(),
# the version BUILD.bazel names and the newest entry of CHANGELOG.md give
# one version, and every source file of the tool is in CMakeLists.txt,
# meson.build and BUILD.bazel alike.
#   descriptions_test.sh ARRGEN_SOURCE_DIR
set -euo pipefail
source_dir="$1"
fail() { echo "FAIL: $*"; exit 1; }
cmake=$(sed -n 's/^project(arrgen VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
meson=$(sed -n "s/^project('arrgen', version: '\([0-9.]*\)'.*/\1/p" "$source_dir/meson.build")
bazel=$(sed -n 's/^ARRGEN_VERSION = "\([0-9.]*\)"$/\1/p' "$source_dir/BUILD.bazel")
changelog=$(sed -n 's/^## .*\b\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)\b.*/\1/p' "$source_dir/CHANGELOG.md" | head -n 1)
[ -n "$cmake" ] || fail "no version in CMakeLists.txt's project()"
for found in "meson.build:$meson" "BUILD.bazel:$bazel" "CHANGELOG.md:$changelog"; do
  [ "${found#*:}" = "$cmake" ] || fail "${found%%:*} gives '${found#*:}', CMakeLists.txt $cmake"
done
cd "$source_dir"
for file in src/*.cpp src/*/*.cpp src/*/*/*.cpp; do
  for description in CMakeLists.txt meson.build BUILD.bazel; do
    # CMake names the kernel's file through a variable.
    name="$file"
    [ "$description" = CMakeLists.txt ] && [[ "$file" == src/posix/kernel/* ]] && name="${file##*/}" && name="${name%.cpp}"
    grep -qF "$name" "$description" || fail "$description does not build $file"
  done
done
echo "version $cmake everywhere, and the same sources"
