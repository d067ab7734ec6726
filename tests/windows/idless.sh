#!/usr/bin/env bash
# On a volume that gives no file identities (tmpfs under Wine; on Windows one
# share by two names, a redirector without ids), the input is never written:
# a second path to its directory and a hard link of it are refused, in a
# writable directory and in one that takes no new file alike; two files whose
# names differ only in case, on a case-sensitive volume, are two files.
#   idless.sh ARRGEN_EXE WINE_RUN
set -euo pipefail
exe="$1" wine_run="$2"
[ -d /dev/shm ] && [ -w /dev/shm ] || { echo "no writable /dev/shm"; exit 77; }
work="$(mktemp -d /dev/shm/arrgen-idless-XXXXXX)"
trap 'chattr -i "$work/d" 2>/dev/null; chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; ls -laR "$work"; exit 1; }
cd "$work"
win() { printf 'Z:%s' "$(printf '%s' "$work/$1" | tr / '\\')"; }

mkdir d
head -c 20000 /dev/urandom > d/in.bin
cp d/in.bin expected.bin
ln -s d second
ln d/in.bin d/hard.bin
run() {  # OUT: arrgen.exe with InFile d/in.bin; its status and report
  status=0
  "$wine_run" "$exe" "$(win d/in.bin)" "$(win "$1")" x > report.txt 2>&1 || status=$?
}
refused() {  # OUT LABEL
  run "$1"
  [ "$status" = 1 ] || { cat report.txt; fail "$2: status $status"; }
  grep -q "Output file is the source file: " report.txt || { cat report.txt; fail "$2: not refused as the input"; }
  cmp -s d/in.bin expected.bin || fail "$2: the input changed"
  echo "$2: refused, the input untouched"
}
refused second/in.bin "a second path to the input's directory"
refused d/hard.bin "a hard link of the input"
# A directory that takes no new file: not writable, or, for root, whom that
# does not stop, immutable.
sealed=""
if [ "$(id -u)" != 0 ]; then
  chmod a-w d && sealed=chmod
elif command -v chattr >/dev/null && chattr +i d 2>/dev/null; then
  sealed=chattr
fi
if [ -n "$sealed" ]; then
  refused second/in.bin "a second path, in a directory that takes no new file"
  refused d/hard.bin "a hard link, in a directory that takes no new file"
else
  echo "no directory that takes no new file here: those two cases not run"
fi
[ "$sealed" = chattr ] && chattr -i d
chmod u+w d

# Names that differ only in case name two files here.
printf 'lower' > d/a.bin
printf 'UPPER' > d/A.BIN
status=0
"$wine_run" "$exe" "$(win d/a.bin)" "$(win d/A.BIN)" x > report.txt 2>&1 || status=$?
[ "$status" = 0 ] || { cat report.txt; fail "a.bin into A.BIN: status $status"; }
expected=$'#define x_SIZE 5\r\nunsigned char x[] = {\r\n    0x6C, 0x6F, 0x77, 0x65, 0x72 };\r\n'
[ "$(od -An -c d/A.BIN)" = "$(printf '%s' "$expected" | od -An -c)" ] || fail "A.BIN does not hold a.bin's text"
[ "$(cat d/a.bin)" = lower ] || fail "a.bin changed"
echo "a.bin into A.BIN: converted, two files"
