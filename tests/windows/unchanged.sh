#!/usr/bin/env bash
# An OutFile that already holds the text a run makes is left as it was: the
# same file, times and mode seen from the host's side, nothing made beside
# it, and the report and status of any successful run. Replaced or written
# into (a directory that takes no new file), and in place of a text that
# differs in one byte, one byte more or one byte less, the new text is put
# there as ever.
#   unchanged.sh ARRGEN_EXE WINE_RUN
set -euo pipefail
exe="$1" wine_run="$2"
export WINEDEBUG="${WINEDEBUG:--all}"

# In the build tree: Wine gives files on tmpfs no identity of their own.
work="$(mktemp -d "$PWD/windows-unchanged-XXXXXX")"
trap 'chattr -i "$work/sealed" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
failed=0
fail() { echo "FAIL $1: $2"; failed=1; }
crlf=$'\r\n'

head -c 300000 /dev/urandom > in.bin
"$wine_run" "$exe" in.bin text.h blob > /dev/null
report="Input File : in.bin${crlf}File Size  : 300000${crlf}"
mkdir open sealed
sealing=no
command -v chattr > /dev/null && chattr +i sealed 2> /dev/null && chattr -i sealed && sealing=yes

# unchanged DIRECTORY: OutFile there holds the text; the run leaves it alone.
unchanged() {
  local dir="$1" status=0
  cp text.h "$dir/out.h"
  chmod 0640 "$dir/out.h"
  [ "$dir" = sealed ] && chattr +i sealed
  # Years back, so that a rewrite shows in its time however soon it comes.
  touch -d '2001-01-01 00:00:00' "$dir/out.h"
  local before; before="$(stat -c '%i %Y.%y %Z.%z %a %h' "$dir/out.h")"
  "$wine_run" "$exe" in.bin "$dir/out.h" blob > report.txt 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$dir" "status $status: $(cat report.txt)"
  [ "$(cat report.txt; echo .)" = "${report}Output File: $dir/out.h${crlf}." ] || fail "$dir" "report: $(cat report.txt)"
  [ "$(stat -c '%i %Y.%y %Z.%z %a %h' "$dir/out.h")" = "$before" ] ||
    fail "$dir" "OutFile was touched: $before, now $(stat -c '%i %Y.%y %Z.%z %a %h' "$dir/out.h")"
  cmp -s "$dir/out.h" text.h || fail "$dir" "OutFile no longer holds the text"
  [ "$(ls -A "$dir")" = out.h ] || fail "$dir" "names left beside OutFile: $(ls -A "$dir")"
  [ "$dir" = sealed ] && chattr -i sealed
  return 0
}

# differs DIRECTORY LABEL: OutFile there holds a near miss of the text made
# by `make_near_miss`; the run puts the text there.
differs() {
  local dir="$1" label="$2" status=0
  [ "$dir" = sealed ] && chattr +i sealed
  "$wine_run" "$exe" in.bin "$dir/out.h" blob > report.txt 2>&1 || status=$?
  [ "$dir" = sealed ] && chattr -i sealed
  [ "$status" = 0 ] || fail "$dir, $label" "status $status: $(cat report.txt)"
  cmp -s "$dir/out.h" text.h || fail "$dir, $label" "OutFile does not hold the new text"
  [ "$(ls -A "$dir")" = out.h ] || fail "$dir, $label" "names left beside OutFile: $(ls -A "$dir")"
  return 0
}

dirs=(open)
[ "$sealing" = yes ] && dirs+=(sealed) || echo "no immutable directories here: written into is not tried"
size="$(stat -c %s text.h)"
for dir in "${dirs[@]}"; do
  unchanged "$dir"
  cp text.h "$dir/out.h"; printf 'x' >> "$dir/out.h"; differs "$dir" "one byte more"
  head -c $((size - 1)) text.h > "$dir/out.h"; differs "$dir" "one byte less"
  { head -c $((size - 3)) text.h; printf 'x\r\n'; } > "$dir/out.h"; differs "$dir" "the last item differs"
  { head -c 200000 text.h; printf 'x'; tail -c +200002 text.h; } > "$dir/out.h"; differs "$dir" "a middle byte differs"
done

# One that may not be written is refused as ever, though it holds the text.
cp text.h open/ro.h
chmod 0444 open/ro.h
status=0
"$wine_run" "$exe" in.bin open/ro.h blob > report.txt 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "Can't open output file: open/ro.h" report.txt ||
  fail "read-only" "status $status: $(cat report.txt)"

[ "$failed" = 0 ] && echo "arrgen.exe: an OutFile that holds the text is left as it was (${dirs[*]})"
exit "$failed"
