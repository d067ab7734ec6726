#!/usr/bin/env bash
# An asset that can be read only once (a FIFO that a generator writes) with
# DECLARE: arrgen reads it, once, and the bytes #embed takes come from its
# text, so the build neither waits for a second writer nor loses a byte.
#   fifo_asset_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-fifo-XXXXXX")"
writer=""
trap '[ -z "$writer" ] || kill "$writer" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/show_project.sh"
make_show_project "$work/src" "$source_dir" blob.fifo
head -c 70000 /dev/urandom > "$work/asset.bin"
mkfifo "$work/src/blob.fifo"
cmake -S "$work/src" -B "$work/build" -G Ninja > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
# One writer, once.
cat "$work/asset.bin" > "$work/src/blob.fifo" &
writer=$!
timeout 120 cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build failed or hung"; }
show_matches "$work/build" "$work/asset.bin" || fail "the program holds other bytes than the FIFO gave"
echo "a FIFO asset: read once, the program holds its bytes"
