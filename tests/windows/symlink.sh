#!/usr/bin/env bash
# A symbolic link as OutFile stays a link, and the file it leads to gets the
# text, as on Linux. Wine makes no NTFS links, but a Unix link shows through
# to arrgen.exe as one.
#   symlink.sh ARRGEN_EXE WINE_RUN
set -euo pipefail
exe="$1" wine_run="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-symlink-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; ls -la "$work"; exit 1; }
cd "$work"
mkdir real
printf 'abc' > in.bin
printf 'old' > real/target.h
ln -s real/target.h link.h
"$wine_run" "$exe" in.bin link.h demo > report.txt 2>&1 || { cat report.txt; fail "arrgen.exe"; }
[ -L link.h ] || fail "link.h is no longer a link"
[ "$(readlink link.h)" = real/target.h ] || fail "link.h leads elsewhere now"
expected=$'#define demo_SIZE 3\r\nunsigned char demo[] = {\r\n    0x61, 0x62, 0x63 };\r\n'
[ "$(od -An -c real/target.h)" = "$(printf '%s' "$expected" | od -An -c)" ] || fail "the target does not hold the text"
[ "$(ls -A real)" = target.h ] || fail "files left beside the target: $(ls -A real)"
echo "symbolic link: kept, its target replaced"

# A link that leads nowhere: Wine shows it to no program, so arrgen.exe
# cannot learn where it leads. The complete text takes the name, and nothing
# else is left beside it.
rm link.h
ln -s real/missing.h dangling.h
"$wine_run" "$exe" in.bin dangling.h demo > report.txt 2>&1 || { cat report.txt; fail "arrgen.exe over a dangling link"; }
if [ -L dangling.h ]; then
  [ "$(od -An -c real/missing.h)" = "$(printf '%s' "$expected" | od -An -c)" ] || fail "the dangling link's target does not hold the text"
else
  [ "$(od -An -c dangling.h)" = "$(printf '%s' "$expected" | od -An -c)" ] || fail "dangling.h does not hold the text"
fi
[ "$(ls -A)" = "$(printf '%s\n' dangling.h in.bin real report.txt)" ] || fail "names left: $(ls -A)"
echo "dangling symbolic link: the text in its place"
