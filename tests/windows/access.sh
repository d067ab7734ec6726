#!/usr/bin/env bash
# The replacement of OutFile never has wider access than OutFile had. Wine
# shows a file's Unix mode as its access list: an OutFile of 0600 or 0640
# must keep it, where a new file in that directory gets 0644.
#   access.sh ARRGEN_EXE WINE_RUN
set -euo pipefail
exe="$1" wine_run="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-access-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; ls -la "$work"; exit 1; }
cd "$work"
win() { printf 'Z:%s' "$(printf '%s' "$work/$1" | tr / '\\')"; }
head -c 20000 /dev/urandom > in.bin
"$wine_run" "$exe" "$(win in.bin)" "$(win expected.h)" x > /dev/null
umask 022
for mode in 600 640 644; do
  printf 'old' > out.h
  chmod "$mode" out.h
  "$wine_run" "$exe" "$(win in.bin)" "$(win out.h)" x > report.txt 2>&1 || { cat report.txt; fail "mode $mode: arrgen.exe"; }
  cmp -s out.h expected.h || fail "mode $mode: OutFile does not hold the text"
  [ "$(stat -c %a out.h)" = "$mode" ] || fail "mode $mode became $(stat -c %a out.h)"
  [ "$(ls -A | sort | tr '\n' ' ')" = "expected.h in.bin out.h report.txt " ] || fail "left: $(ls -A)"
  echo "OutFile of mode $mode: the text, mode kept"
done
