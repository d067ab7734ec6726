#!/usr/bin/env bash
# On a console, arrgen.exe shows the paths as they were typed: "データ.bin",
# "✓.h", not their UTF-8 bytes read in the console's code page.
#   console.sh ARRGEN_EXE WINE_RUN
# `script` gives Wine a terminal, which Wine makes the program's console; the
# terminal's text, with its cursor moves made spaces again, is the report.
set -euo pipefail
exe="$1" wine_run="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-console-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/screen.txt" 2>/dev/null; exit 1; }
command -v script >/dev/null || { echo "SKIP: no script(1) here"; exit 77; }
cd "$work"
printf 'abc' > 'データ.bin'
printf -v command '%q ' "$wine_run" "$exe" 'データ.bin' '✓.h' x
LANG=C.UTF-8 script -qec "$command" /dev/null < /dev/null > raw.txt 2>&1 || fail "the run failed"
# Wine draws the console: a space may come as a cursor move right (ESC [ n C).
perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[?0-9;]*[A-Za-z]//g; s/\e\][^\a]*\a//g; s/\r//g' raw.txt > screen.txt
for line in 'Input File : データ.bin' 'File Size  : 3' 'Output File: ✓.h'; do
  grep -qxF "$line" screen.txt || fail "no line \"$line\" on the console"
done
grep -q '0x61, 0x62, 0x63' '✓.h' || fail "✓.h does not hold the array"
echo "console: the report shows データ.bin and ✓.h as typed"
