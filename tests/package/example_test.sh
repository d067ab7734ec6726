#!/usr/bin/env bash
# Builds examples/ against an installed arrgen and runs it.
#   example_test.sh ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
source_dir="$1" build_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-example-XXXXXX")"
trap 'rm -rf "$work"' EXIT
install_copy "$build_dir" "$work/prefix"
cmake -S "$source_dir/examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/build" > /dev/null
size=$(wc -c < "$source_dir/examples/message.txt")
out="$("$work/build/embed_example")"
echo "$out"
case "$out" in
  "message.txt: $size bytes, FNV-1a 0x"*) ;;
  *) echo "FAIL: expected the size $size"; exit 1 ;;
esac
