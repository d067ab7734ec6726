#!/bin/sh
# Checks that $1 is a 64-bit Mach-O executable for $2 (arm64 or x86_64): the
# magic number, the processor and the file type of its header.
set -eu
file="$1" arch="$2"
case "$arch" in
  arm64) cpu="0c000001" ;;
  x86_64) cpu="07000001" ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
header="$(od -An -tx1 -N16 "$file" | tr -d ' \n')"
magic="${header%????????????????????????}"
expected="cffaedfe${cpu}????????02000000"
case "$header" in
  cffaedfe${cpu}????????02000000) echo "$file: Mach-O 64-bit executable, $arch" ;;
  *) echo "$file: not a Mach-O executable for $arch (header $header, magic $magic, expected $expected)" >&2; exit 1 ;;
esac
