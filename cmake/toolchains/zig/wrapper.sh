#!/bin/sh
# zig's tools under the names a CMake toolchain file gives: <target>-cc,
# <target>-c++, zig-ar and zig-ranlib (links to this script). zig is taken
# from ARRGEN_ZIG, then where fetch.sh puts it, then PATH.
name="${0##*/}"
zig="${ARRGEN_ZIG:-${ARRGEN_ZIG_HOME:-${HOME:-/root}/.cache/arrgen/zig-0.11.0}/zig}"
[ -x "$zig" ] || zig=zig
case "$name" in
  zig-ar) exec "$zig" ar "$@" ;;
  zig-ranlib) exec "$zig" ranlib "$@" ;;
  *-c++) exec "$zig" c++ -target "${name%-c++}" "$@" ;;
  *-cc) exec "$zig" cc -target "${name%-cc}" "$@" ;;
esac
echo "$name: not a zig tool" >&2
exit 1
