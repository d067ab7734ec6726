#!/usr/bin/env bash
# A DECLARE'd array built where builds cache or distribute their compiles:
# ccache in its direct, preprocessor and depend modes, sccache, and distcc to a
# distccd on 127.0.0.1 (the preprocessed text compiled by the daemon), with
# warnings as errors. The asset's bytes change twice, at the same size, and
# each time the program holds the new bytes.
#   cache_test.sh LAUNCHER COMPILER SOURCE_DIR BUILD_DIR
#     LAUNCHER: ccache-direct, ccache-preprocessor, ccache-depend, sccache or distcc
#     COMPILER: a C compiler on PATH (clang-19 takes the bytes by #embed)
set -euo pipefail
launcher="$1" compiler="$2" source_dir="$3" build_dir="$4"
command -v "$compiler" > /dev/null || { echo "no $compiler here"; exit 77; }
case "$launcher" in
  ccache-*) command -v ccache > /dev/null || { echo "no ccache here"; exit 77; } ;;
  sccache) command -v sccache > /dev/null || { echo "no sccache here"; exit 77; } ;;
  distcc) command -v distcc > /dev/null && command -v distccd > /dev/null || { echo "no distcc here"; exit 77; } ;;
  *) echo "no launcher $launcher"; exit 2 ;;
esac
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-cache-XXXXXX")"
daemon=""
trap '[ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true; [ "$launcher" != sccache ] || sccache --stop-server > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "FAIL ($launcher, $compiler): $*"; exit 1; }

. "$(dirname "$0")/show_project.sh"
make_show_project "$work/src" "$source_dir" blob.bin
# Bytes of every value, 0x80 and up among them, twice over.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 200)' > "$work/src/blob.bin"

export CCACHE_DIR="$work/ccache" CCACHE_NOHASHDIR=1 SCCACHE_DIR="$work/sccache" SCCACHE_SERVER_PORT=$((4300 + RANDOM % 1000))
unset CCACHE_NODIRECT CCACHE_DEPEND CCACHE_DISABLE
case "$launcher" in
  ccache-preprocessor) export CCACHE_NODIRECT=1 ;;
  ccache-depend) export CCACHE_DEPEND=1 ;;
  distcc)
    port=$((3700 + RANDOM % 1000))
    distccd --no-detach --daemon --allow 127.0.0.1 --listen 127.0.0.1 --port "$port" --enable-tcp-insecure \
      --log-stderr --log-level info 2> "$work/distccd.log" &
    daemon=$!
    # A compile must go to the daemon: no fallback to a local one.
    export DISTCC_HOSTS="127.0.0.1:$port/2" DISTCC_FALLBACK=0 DISTCC_DIR="$work/distcc"
    mkdir -p "$DISTCC_DIR"
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
    ;;
esac
tool="${launcher%%-*}"

cmake -S "$work/src" -B "$work/build" -G Ninja -DARRGEN_SOURCE_DIR="$source_dir" -DCMAKE_C_COMPILER="$compiler" \
  -DCMAKE_C_COMPILER_LAUNCHER="$tool" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure"; }

check() {  # LABEL: build, then the program prints the asset's bytes
  cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$1: build"; }
  if grep -q "warning" "$work/build.log"; then cat "$work/build.log"; fail "$1: the build warns"; fi
  show_matches "$work/build" "$work/src/blob.bin" || fail "$1: the program holds other bytes than the asset"
  echo "$1: the program holds the asset's bytes"
}
check "first build"
for change in 1 2; do
  # One byte, the same size: printf writes it over, in place.
  printf "\\x$(printf '%02x' $((change * 77)))" | dd of="$work/src/blob.bin" bs=1 seek=$((change * 1000)) conv=notrunc 2>/dev/null
  check "after change $change"
done
# And from a clean build tree, where the cache has each version.
rm -rf "$work/build"
cmake -S "$work/src" -B "$work/build" -G Ninja -DARRGEN_SOURCE_DIR="$source_dir" -DCMAKE_C_COMPILER="$compiler" \
  -DCMAKE_C_COMPILER_LAUNCHER="$tool" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure again"; }
check "a clean build from the cache"
if [ "$launcher" = distcc ]; then
  grep -q "blob.c" "$work/distccd.log" 2>/dev/null || grep -q "COMPILE_OK" "$work/distccd.log" ||
    { cat "$work/distccd.log"; fail "the daemon compiled nothing"; }
  echo "distccd compiled the data file"
fi
