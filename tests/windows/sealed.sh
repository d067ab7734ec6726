#!/usr/bin/env bash
# OutFile in a directory that takes no new file (here one made immutable,
# as a read-only share or an access list that denies creating is on
# Windows): the text is finished elsewhere first and only then copied into
# OutFile, so a run killed at any moment before the copy leaves OutFile as it
# was, and nothing is ever made in that directory.
#   sealed.sh ARRGEN_EXE WINE_RUN
set -euo pipefail
exe="$1" wine_run="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-sealed-XXXXXX")"
trap 'chattr -i "$work/d" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; ls -la "$work/d"; exit 1; }
cd "$work"
mkdir d
command -v chattr >/dev/null && chattr +i d 2>/dev/null && chattr -i d ||
  { echo "no immutable directories here (chattr, CAP_LINUX_IMMUTABLE)"; exit 77; }
win() { printf 'Z:%s' "$(printf '%s' "$work/$1" | tr / '\\')"; }
previous='/* the previous text */'
head -c 3000 /dev/urandom > small.bin
head -c $((24 << 20)) /dev/urandom > big.bin
"$wine_run" "$exe" "$(win small.bin)" "$(win small.h)" x > /dev/null
"$wine_run" "$exe" "$(win big.bin)" "$(win big.h)" x > /dev/null
printf '%s' "$previous" > d/out.h
chmod 0640 d/out.h
chattr +i d
ino="$(stat -c %i d/out.h)"

status=0
"$wine_run" "$exe" "$(win small.bin)" "$(win d/out.h)" x > report.txt 2>&1 || status=$?
[ "$status" = 0 ] || { cat report.txt; fail "into a sealed directory: status $status"; }
cmp -s d/out.h small.h || fail "OutFile does not hold the text"
[ "$(stat -c %i d/out.h)" = "$ino" ] || fail "OutFile was replaced, not written into"
[ "$(stat -c %a d/out.h)" = 640 ] || fail "OutFile's access changed: $(stat -c %a d/out.h)"
[ "$(ls -A d)" = out.h ] || fail "names made in the directory: $(ls -A d)"
echo "existing OutFile: written into from a finished text"

status=0
"$wine_run" "$exe" "$(win small.bin)" "$(win d/new.h)" x > report.txt 2>&1 || status=$?
[ "$status" = 1 ] || { cat report.txt; fail "a new OutFile in a sealed directory: status $status"; }
grep -q "Can't open output file: " report.txt || { cat report.txt; fail "new OutFile: not the open failure"; }
[ "$(ls -A d)" = out.h ] || fail "names made in the directory: $(ls -A d)"
echo "new OutFile: refused, nothing made"

# Killed while the text is being written (the bytes the run has written,
# as the kernel counts them, short of the whole text): OutFile is the old
# text. Only the copy of the finished text into OutFile, after that, is a
# moment in which a killed run leaves OutFile part written.
# The kill lands within a millisecond of the count read, far from the end.
size=$(stat -c %s big.h)
for percent in 10 30 50 70; do
  chattr -i d; printf '%s' "$previous" > d/out.h; chattr +i d
  "$wine_run" "$exe" "$(win big.bin)" "$(win d/out.h)" x > /dev/null 2>&1 &
  run=$!
  written=0
  while [ "$written" -lt $((size * percent / 100)) ] && [ -r "/proc/$run/io" ]; do
    while read -r key value; do
      if [ "$key" = "wchar:" ]; then written=$value; break; fi
    done < "/proc/$run/io" 2>/dev/null || true
  done
  kill -KILL "$run" 2>/dev/null || true
  wait "$run" 2>/dev/null || true
  [ "$written" -lt "$size" ] || fail "the run ended before $percent% of its text was written"
  [ "$(cat d/out.h)" = "$previous" ] || fail "killed at $percent% of the text: OutFile holds $(stat -c %s d/out.h) bytes"
  [ "$(ls -A d)" = out.h ] || fail "names made in the directory: $(ls -A d)"
done
echo "killed while writing the text (10, 30, 50, 70%): OutFile as it was"
