#!/usr/bin/env bash
# Builds the release packages as the README says, from a copy of the sources,
# and checks them as a user would:
#   packages_test.sh linux ARRGEN_SOURCE_DIR
#     the .deb: lintian finds no error or warning; unpacked, its arrgen
#     converts a file exactly and its man page renders;
#     the tarball: a binary without program interpreter that converts a file
#     with an empty environment;
#     both: two builds in different directories give identical files.
#   packages_test.sh linux-aarch64|linux-armhf ARRGEN_SOURCE_DIR
#     the fully static tarball for that processor, cross compiled: reproducible,
#     a binary of that machine without program interpreter, which converts a
#     file exactly under qemu-user with an empty environment.
#   packages_test.sh windows ARRGEN_SOURCE_DIR
#     the zip, made with no Wine at hand: reproducible; arrgen.exe (run under
#     Wine where there is one), the README and the man page as text.
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
platform="$1" source_dir="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-packages-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($platform): $*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

version="$(sed -n 's/^project(arrgen VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
printf 'abc' > "$work/abc.bin"
expected=$'#define demo_SIZE 3\r\nunsigned char demo[] = {\r\n    0x61, 0x62, 0x63 };\r\n'
expect_text() {  # FILE
  [ "$(od -An -c "$1")" = "$(printf '%s' "$expected" | od -An -c)" ] || fail "$1 does not hold the exact text"
}
# A CMake package for a machine that is not this build host is refused at
# configure time, saying which package to take.
expect_package_refused() {  # PACKAGE_DIR MACHINE
  mkdir -p "$work/consumer"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(consumer LANGUAGES NONE)\nfind_package(arrgen REQUIRED)\n' \
    > "$work/consumer/CMakeLists.txt"
  if cmake -S "$work/consumer" -B "$work/consumer/build" -Darrgen_DIR="$1" > "$work/consumer.log" 2>&1; then
    fail "a package for $2 was taken on this host"
  fi
  tr -s ' \n' ' ' < "$work/consumer.log" | grep -qF "holds programs for $2" ||
    { cat "$work/consumer.log"; fail "the refusal of a package for $2 says not why"; }
  rm -rf "$work/consumer"
}
# The program tells its version to `strings` and `what`.
expect_ident() {  # PROGRAM [NAME]
  grep -aq "@(#)${2:-arrgen} $version" "$1" || fail "$1 does not carry '${2:-arrgen} $version'"
}


# Two builds of the same sources in different directories, as of one time:
# the .deb and the tarball (linux), or the tarball for another processor.
build_twice() {  # CONFIGURE_AND_BUILD_COMMANDS...
  export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}"
  mkdir "$work/src"
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
  # The two builders differ as builders do: their umask (a hardened 077, a
  # user's 002), their time zone, their path.
  local copy umask zone
  for copy in first second; do
    umask=077 zone=UTC
    [ "$copy" = second ] && umask=002 zone=Asia/Tokyo
    (umask "$umask" && cp -r "$work/src" "$work/$copy" && cd "$work/$copy" && TZ="$zone" eval "$1") \
      > "$work/$copy.log" 2>&1 || { cat "$work/$copy.log"; fail "building the packages ($copy, umask $umask)"; }
  done
}
same_in_both() {  # PACKAGE (relative to a copy)
  [ -f "$work/first/$1" ] || fail "no $1"
  cmp -s "$work/first/$1" "$work/second/$1" || fail "two builds gave different $(basename "$1")"
  sha256sum "$work/first/$1" "$work/second/$1"
}

if [ "$platform" = windows ]; then
  command -v x86_64-w64-mingw32-g++-posix > /dev/null || skip "no MinGW-w64"
  command -v groff > /dev/null || skip "no groff, for the man page as text"
  # Made as CONTRIBUTING says, twice, by builders of other umasks, time
  # zones and paths: the same zip; and with no Wine to run (every wine is a
  # stub that fails), as on a machine without it.
  mkdir "$work/nowine"
  for stub in wine wine64 wineserver wineboot; do
    printf '#!/bin/sh\necho "wine was run" >&2\nexit 1\n' > "$work/nowine/$stub"
    chmod +x "$work/nowine/$stub"
  done
  build_twice "PATH='$work/nowine':\$PATH cmake --preset package-windows &&
    PATH='$work/nowine':\$PATH cmake --build --preset package-windows && PATH='$work/nowine':\$PATH cpack --preset zip"
  same_in_both "build-package-windows/arrgen-$version-windows-x86_64.zip"
  zip="$work/first/build-package-windows/arrgen-$version-windows-x86_64.zip"
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$zip")
  top="$work/unpacked/arrgen-$version-windows-x86_64"
  for f in bin/arrgen.exe README.txt LICENSE.txt arrgen.1.txt; do [ -s "$top/$f" ] || fail "the zip has no $f"; done
  # Made for Windows: its text files end their lines with CRLF, and no troff.
  for f in README.txt LICENSE.txt arrgen.1.txt; do
    [ "$(grep -c $'\r$' "$top/$f")" = "$(wc -l < "$top/$f")" ] || fail "$f in the zip does not end every line with CRLF"
  done
  [ ! -e "$top/share/man" ] || fail "the zip holds the troff man page"
  grep -q "arrgen $version" "$top/README.txt" && grep -q "bin/arrgen.exe" "$top/README.txt" ||
    fail "the zip's README.txt is not the zip's"
  grep -q "FAILED AND INTERRUPTED RUNS" "$top/arrgen.1.txt" || fail "the man page text is not rendered"
  # Only DLLs that every Windows has: KERNEL32 and ADVAPI32, and the C
  # runtime of the system, msvcrt (MinGW-w64) or the UCRT (Visual C++ and
  # clang-cl, as ucrtbase or its API sets); never one of a toolchain
  # (VCRUNTIME, MSVCP, libstdc++, libgcc, libwinpthread).
  objdump=""
  for tool in x86_64-w64-mingw32-objdump llvm-objdump-14 llvm-objdump; do
    command -v "$tool" > /dev/null && { objdump="$tool"; break; }
  done
  if [ -n "$objdump" ]; then
    dlls="$("$objdump" -p "$top/bin/arrgen.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
    case " $dlls" in *" kernel32.dll "*) ;; *) fail "arrgen.exe imports no KERNEL32: $dlls" ;; esac
    for dll in $dlls; do
      case "$dll" in
        kernel32.dll | advapi32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) fail "arrgen.exe needs $dll, a DLL beyond the system's (all: $dlls)" ;;
      esac
    done
  fi
  if grep -q '\\f\|^\.TH' "$top/arrgen.1.txt"; then fail "the man page text holds roff"; fi
  expect_ident "$top/bin/arrgen.exe"
  expect_package_refused "$top/lib/cmake/arrgen" "Windows x86_64"
  if command -v wine > /dev/null; then
    (cd "$work" && "$source_dir/cmake/toolchains/wine-run.sh" "$top/bin/arrgen.exe" abc.bin abc.h demo > report.txt) ||
      fail "arrgen.exe from the zip"
    expect_text "$work/abc.h"
  fi
  echo "Windows zip: ok"
  exit 0
fi

case "$platform" in
linux-aarch64 | linux-armhf)
  arch="${platform#linux-}"
  if [ "$arch" = aarch64 ]; then triple=aarch64-linux-gnu qemu=qemu-aarch64 machine=AArch64
  else triple=arm-linux-gnueabihf qemu=qemu-arm machine=ARM; fi
  command -v "$triple-g++" > /dev/null || skip "no $triple-g++ (g++-$triple)"
  command -v "$qemu" > /dev/null || skip "no $qemu (qemu-user)"
  command -v groff > /dev/null || skip "no groff, for the man page as text"
  build_twice "cmake --preset package-$arch && cmake --build --preset package-$arch && cpack --preset tgz-$arch"
  tgz="arrgen-${version}-linux-$arch.tar.gz"
  same_in_both "build-static-$arch/$tgz"
  mkdir "$work/tgz"
  tar -xzf "$work/first/build-static-$arch/$tgz" -C "$work/tgz"
  top="$work/tgz/arrgen-${version}-linux-$arch"
  for f in bin/arrgen README.txt LICENSE arrgen.1.txt lib/cmake/arrgen/arrgenConfig.cmake; do
    [ -s "$top/$f" ] || fail "the tarball has no $f"
  done
  readelf -h "$top/bin/arrgen" | grep -q "Machine: *$machine" || fail "bin/arrgen is not built for $arch"
  expect_ident "$top/bin/arrgen"
  if readelf -l "$top/bin/arrgen" | grep -q INTERP; then fail "the static arrgen has a program interpreter"; fi
  (cd "$work" && env -i "$(command -v "$qemu")" "$top/bin/arrgen" abc.bin abc.h demo > report.txt) ||
    fail "the $arch arrgen under $qemu"
  expect_text "$work/abc.h"
  if [ "$(uname -m)" != "$arch" ]; then
    case "$arch" in aarch64) package_machine="Linux aarch64" ;; *) package_machine="Linux arm" ;; esac
    expect_package_refused "$top/lib/cmake/arrgen" "$package_machine"
  fi
  echo "Linux $arch tarball: ok"
  exit 0
  ;;
esac

command -v dpkg-deb > /dev/null || skip "no dpkg-deb"
command -v dpkg-shlibdeps > /dev/null || skip "no dpkg-shlibdeps (dpkg-dev)"
command -v lintian > /dev/null || skip "no lintian"
command -v groff > /dev/null || skip "no groff, for the man page as text"

build_twice "cmake --preset package && cmake --build --preset package && cpack --preset deb &&
  cmake --preset package-static && cmake --build --preset package-static && cpack --preset tgz"
deb="arrgen_${version}-1_amd64.deb"
tgz="arrgen-${version}-linux-x86_64.tar.gz"
same_in_both "build-package/$deb"
same_in_both "build-static/$tgz"

# The Debian package, lintian-clean from either builder.
for copy in first second; do
  lintian --fail-on error,warning --tag-display-limit 0 "$work/$copy/build-package/$deb" || fail "lintian ($copy)"
done
dpkg-deb -x "$work/first/build-package/$deb" "$work/deb"
[ "$(dpkg-deb -f "$work/first/build-package/$deb" Section)" = devel ] || fail "Section is not devel"
expect_ident "$work/deb/usr/bin/arrgen"
expect_ident "$work/deb/usr/libexec/arrgen/arrgen-declare" arrgen-declare
(cd "$work" && "$work/deb/usr/bin/arrgen" abc.bin abc.h demo > report.txt) || fail "the packaged arrgen"
expect_text "$work/abc.h"
warnings="$(man --warnings -l "$work/deb/usr/share/man/man1/arrgen.1.gz" 2>&1 > "$work/man.txt")" || fail "man"
[ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
grep -q "arrgen $version" "$work/man.txt" || fail "the man page does not carry version $version"

# The tarball of the fully static binary.
mkdir "$work/tgz"
tar -xzf "$work/first/build-static/$tgz" -C "$work/tgz"
bin="$work/tgz/arrgen-${version}-linux-x86_64/bin/arrgen"
if readelf -l "$bin" | grep -q INTERP; then fail "the static arrgen has a program interpreter"; fi
expect_ident "$bin"
(cd "$work" && rm -f abc.h && env -i "$bin" abc.bin abc.h demo > report.txt) || fail "the static arrgen under env -i"
expect_text "$work/abc.h"
echo "Debian package and static tarball: ok"
