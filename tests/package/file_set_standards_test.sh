#!/usr/bin/env bash
# A set's header, table and bytes compile warning-free in every C standard
# from C89 to C23 and every C++ one from C++98 to C++23, with GCC and the
# Clangs installed, on each route; and a program of each finds its files.
# Then for Windows: by MinGW-w64 (run under Wine), and by clang-cl.
#   file_set_standards_test.sh ARRGEN_DECLARE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/file_set.sh"
declare_tool="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-set-standards-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
make_file_set "$work/assets"
cat > "$work/find.c" <<'C'
#include <stdio.h>
#include "set.h"
int main(void) {
    const struct set_entry* file = set_find("sub/dir/deep.bin");
    unsigned long i;
    for (i = 0; i + 1 < set_COUNT; ++i) {
        if (set_find(set_at(i)->path) != set_at(i)) return 1;
    }
    printf("%lu %lu\n", (unsigned long)set_COUNT, file != 0 ? file->size : 0ul);
    return set_find("sub") == 0 ? 0 : 1;
}
C
cp "$work/find.c" "$work/find.cpp"
want="40 $(wc -c < "$work/assets/sub/dir/deep.bin")"
strict=(-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror)
checked=0
for route in incbin embed text; do
  out="$work/$route"
  mapfile -d '' files < <(find "$work/assets" -type f -print0)
  "$declare_tool" --set set "$out" BASE "$work/assets" CONST ALIGN 8 ROUTE "$route" PARTS 3 FILES "${files[@]}" ||
    fail "the generator, $route"
  for part in index part0 part1 part2; do printf '#include "set.%s.def"\n' "$part" > "$out/$part.c"; done
  for compiler in gcc clang clang-19; do
    command -v "$compiler" > /dev/null || continue
    cxx="${compiler/gcc/g++}"
    cxx="${cxx/clang/clang++}"
    for standard in c89 c99 c11 c17 c2x c++98 c++03 c++11 c++14 c++17 c++20 c++2b; do
      case "$standard" in
        c++*) driver="$cxx" language=c++ program="$work/find.cpp" ;;
        *) driver="$compiler" language=c program="$work/find.c" ;;
      esac
      "$driver" -std="$standard" "${strict[@]}" -I"$out" -Wa,-I"$out" -o "$out/find" "$program" \
        -x "$language" "$out/index.c" "$out/part0.c" "$out/part1.c" "$out/part2.c" > "$out/log" 2>&1 ||
        { cat "$out/log"; fail "$driver -std=$standard, $route"; }
      [ "$("$out/find")" = "$want" ] || fail "$driver -std=$standard, $route: printed $("$out/find")"
      checked=$((checked + 1))
    done
  done
done
# COFF, by MinGW-w64's GCC, run under Wine where it is installed.
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if command -v x86_64-w64-mingw32-gcc > /dev/null; then
  for route in incbin text; do
    out="$work/$route"
    "$declare_tool" --set set "$out" BASE "$work/assets" CONST ALIGN 8 ROUTE "$route" PARTS 3 COMPILER gnu \
      OBJECT coff FILES "${files[@]}" || fail "the generator, $route, COFF"
    x86_64-w64-mingw32-gcc -std=c99 "${strict[@]}" -I"$out" -Wa,-I"$out" -o "$out/find.exe" "$work/find.c" \
      "$out/index.c" "$out/part0.c" "$out/part1.c" "$out/part2.c" > "$out/log" 2>&1 ||
      { cat "$out/log"; fail "MinGW, $route"; }
    if command -v wine > /dev/null; then
      printed="$("$source_dir/cmake/toolchains/wine-run.sh" "$out/find.exe" | tr -d '\r')"
      [ "$printed" = "$want" ] || fail "MinGW, $route: printed $printed"
    fi
    checked=$((checked + 1))
  done
fi
# MSVC's front end (clang-cl, /W4 /WX) over Wine's headers, where they are
# installed: the text with __declspec placement, as C and as C++14 (libc++
# over Wine's C library has no <string_view> to give C++17).
msvc_headers=/usr/include/wine/wine
if command -v clang-cl-14 > /dev/null && [ -d "$msvc_headers/msvcrt" ]; then
  out="$work/msvc"
  "$declare_tool" --set set "$out" BASE "$work/assets" CONST ALIGN 16 ROUTE auto COMPILER msvc OBJECT coff PARTS 3 \
    TEXT FILES "${files[@]}" || fail "the generator, MSVC"
  for part in index part0 part1 part2; do printf '#include "set.%s.def"\n' "$part" > "$out/$part.c"; done
  headers=(/imsvc "$source_dir/cmake/toolchains/msvc-wine/include" /imsvc "$msvc_headers/msvcrt"
           /imsvc "$msvc_headers/windows" /imsvc /usr/lib/llvm-14/include/c++/v1)
  (cd "$out" && clang-cl-14 /nologo /c /W4 /WX "${headers[@]}" "/I$out" index.c part0.c part1.c part2.c "$work/find.c" &&
     clang-cl-14 /nologo /c /W4 /WX /std:c++14 /EHsc "${headers[@]}" "/I$out" /Tp "$work/find.cpp" /Tp index.c) \
    > "$out/log" 2>&1 || { cat "$out/log"; fail "clang-cl"; }
  checked=$((checked + 2))
fi
echo "a set compiled $checked ways, and read back wherever it could run"
