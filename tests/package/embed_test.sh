#!/usr/bin/env bash
# Builds consumer projects that use arrgen_embed() as real builds do, and
# checks what they embed and what a rebuild runs:
#   embed_test.sh anywhere GENERATOR   ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh multiconfig -        ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh windows MODE         ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#       (MODE: subdirectory|fetchcontent|find_package|executable)
#   embed_test.sh firmware -           ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh misuse -             ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh hostile GENERATOR    ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh declare LANG:GENERATOR ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#       (LANG: c|cxx, the project's only language)
#   embed_test.sh placement LANG:GENERATOR:COMPILER ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh placement_windows mingw|msvc ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh flash -              ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
#   embed_test.sh avr_flash -          ARRGEN_SOURCE_DIR ARRGEN_BUILD_DIR
# Exits 77 (skipped) when a cross toolchain it needs is not installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_copy.sh"
scenario="$1" variant="$2" source_dir="$3" build_dir="$4"

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-embed-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($scenario $variant): $*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
# Printable bytes without a line end, so that they can be found in a binary.
text_bytes() { head -c "$1" /dev/urandom | base64 -w0 | head -c "$1" > "$2"; }

configure() {
  cmake -S "$work/src" -B "$work/build" "$@" > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; }
}
build() {
  cmake --build "$work/build" "$@" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
}
count() { grep -c "$1" "$work/build.log" || true; }
expect_count() {  # WHAT PATTERN N
  [ "$(count "$2")" = "$3" ] || { cat "$work/build.log"; fail "$1: $(count "$2") lines '$2', not $3"; }
}
# The arrgen that ran is a program of the build host: an ELF file here.
expect_host_program() {
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ] || fail "$1 is not a program of the build host"
}
# How the definition of NAME took its bytes: "text" where its object's
# dependencies name arrgen's text, which it then included, "embed" where
# they name only the copy of the file that #embed reads, so that a change to
# it compiles the definition again (Clang names the copy in both cases:
# __has_embed looks at it).
route_of() {  # NAME
  local deps
  if [ -f "$work/build/build.ninja" ]; then
    deps="$(ninja -C "$work/build" -t deps)"
  else
    deps="$(find "$work/build" \( -name '*.o.d' -o -name compiler_depend.make \) -exec cat {} +)"
  fi
  if grep -q "arrgen_embed/[^ ]*/$1[.]inc" <<< "$deps"; then
    echo text
  elif grep -q "arrgen_embed/[^ ]*/$1[.]bytes" <<< "$deps"; then
    echo embed
  elif grep -q "arrgen_embed/[^ ]*/$1[.]def" <<< "$deps"; then
    echo incbin  # the bytes went to the assembler, which lists no dependency
  else
    fail "no dependency of $1's definition names its definition"
  fi
}
# The route a definition takes: .incbin with every compiler here (GCC,
# Clang, in C and C++), the text with ARRGEN_EMBED_DIRECTIVE off, and with
# ROUTE embed, #embed in C with Clang 19.
expect_route() {  # NAME COMPILER [OFF|embed]
  local want=incbin
  [ "${3:-}" = OFF ] && want=text
  if [ "${3:-}" = embed ]; then
    want=text
    case "$2" in clang-19) want=embed ;; esac
  fi
  [ "$(route_of "$1")" = "$want" ] || fail "$1 compiled by $(route_of "$1") with $2, not by $want"
}

# Apart from the project's own program, nothing was built for Windows.
expect_no_other_exe() {
  local found
  found="$(find "$work/build" -path '*/CMakeFiles' -prune -o -name '*.exe' ! -name app.exe -print)"
  [ -z "$found" ] || fail "built for the target as well: $found"
}

case "$scenario" in
anywhere|multiconfig)
  cp -r "$source_dir/tests/package/anywhere" "$work/src"
  mkdir -p "$work/src/data"
  head -c 300 /dev/urandom > "$work/src/assets/logo.bin"
  for kind in static shared object; do head -c 100 /dev/urandom > "$work/src/data/$kind.bin"; done
  printf 'first version' > "$work/src/data/generator-input.txt"
  generator="$variant"
  [ "$scenario" = multiconfig ] && generator="Ninja Multi-Config"
  configure -G "$generator" -DARRGEN_SOURCE_DIR="$source_dir"
  app() {  # CONFIG
    local exe="$work/build/app"
    [ -n "${1:-}" ] && exe="$work/build/$1/app"
    "$exe" > "$work/app.out" || fail "app $*"
    local expected
    expected="logo $(hex "$work/src/assets/logo.bin")
generated $(hex "$work/src/data/generator-input.txt")
static $(hex "$work/src/data/static.bin")
shared $(hex "$work/src/data/shared.bin")
object $(hex "$work/src/data/object.bin")"
    [ "$(cat "$work/app.out")" = "$expected" ] || { cat "$work/app.out"; fail "app $* printed other bytes"; }
  }
  if [ "$scenario" = multiconfig ]; then
    build --config Debug
    expect_count "first build" "Embedding" 5
    app Debug
    build --config Release
    expect_count "one header serves every configuration" "Embedding" 0
    app Release
    head -c 200 /dev/urandom > "$work/src/assets/logo.bin"
    touch_newer "$work/src/assets/logo.bin"
    build --config Release
    expect_count "a changed file" "Embedding" 1
    app Release
    build --config Debug
    expect_count "the other configuration" "Embedding" 0
    app Debug
    echo "Ninja Multi-Config: ok"
    exit 0
  fi
  build
  expect_count "first build" "Embedding" 5
  app
  build
  expect_count "nothing changed" "Embedding" 0
  expect_count "nothing changed" "Generating" 0
  head -c 400 /dev/urandom > "$work/src/assets/logo.bin"
  touch_newer "$work/src/assets/logo.bin"
  build
  expect_count "logo.bin changed" "Embedding" 1
  expect_count "logo.bin changed" "Embedding assets\|Embedding logo.bin" 1
  app
  head -c 50 /dev/urandom > "$work/src/data/shared.bin"
  touch_newer "$work/src/data/shared.bin"
  build
  expect_count "shared.bin changed" "Embedding" 1
  app
  printf 'the second version, longer' > "$work/src/data/generator-input.txt"
  touch_newer "$work/src/data/generator-input.txt"
  build
  expect_count "the generator's input changed" "Generating" 1
  expect_count "the generator's input changed" "Embedding" 1
  app
  build
  expect_count "nothing changed after that" "Embedding" 0
  echo "arrgen_embed from any directory ($generator): ok"
  ;;

windows)
  command -v x86_64-w64-mingw32-gcc-posix > /dev/null || skip "no MinGW-w64"
  command -v wine > /dev/null || skip "no Wine"
  cp -r "$source_dir/tests/package/cross" "$work/src"
  head -c 1000 /dev/urandom > "$work/src/blob.bin"
  args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake")
  case "$variant" in
    subdirectory) args+=(-DARRGEN_SOURCE_DIR="$source_dir"); tool="$work/build/arrgen/host/arrgen" ;;
    fetchcontent) args+=(-DARRGEN_FETCH_DIR="$source_dir"); tool="$work/build/_deps/arrgen-build/host/arrgen" ;;
    executable)
      # A host arrgen named by the user: nothing is built for it.
      args+=(-DARRGEN_SOURCE_DIR="$source_dir" -DARRGEN_EXECUTABLE="$build_dir/arrgen"); tool="$build_dir/arrgen" ;;
    find_package)
      # The build host's installed package; a cross build finds it by arrgen_DIR.
      install_copy "$build_dir" "$work/prefix"
      args+=(-Darrgen_DIR="$work/prefix/lib/cmake/arrgen"); tool="$work/prefix/bin/arrgen" ;;
    *) fail "unknown mode" ;;
  esac
  configure "${args[@]}"
  build
  expect_count "first build" "Embedding" 1
  expect_host_program "$tool"
  expect_no_other_exe
  if [ "$variant" = executable ] && [ -e "$work/build/arrgen/host" ]; then fail "built an arrgen though one was named"; fi
  run() {
    "$source_dir/cmake/toolchains/wine-run.sh" "$work/build/app.exe" | tr -d '\r' > "$work/app.out" || fail "app.exe"
    [ "$(cat "$work/app.out")" = "$(hex "$work/src/blob.bin")" ] || fail "app.exe printed other bytes"
  }
  run
  build
  grep -q "no work to do" "$work/build.log" || { cat "$work/build.log"; fail "a build with nothing changed ran something"; }
  head -c 1500 /dev/urandom > "$work/src/blob.bin"
  touch_newer "$work/src/blob.bin"
  build
  expect_count "blob.bin changed" "Embedding" 1
  run
  echo "cross build for Windows ($variant): ok"
  ;;

firmware)
  command -v arm-none-eabi-gcc > /dev/null || skip "no arm-none-eabi-gcc"
  cp -r "$source_dir/tests/package/firmware" "$work/src"
  text_bytes 777 "$work/src/blob.bin"
  # The toolchain file users copy, from examples/firmware.
  configure -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/examples/firmware/cortex-m4/arm-none-eabi.cmake" \
    -DARRGEN_SOURCE_DIR="$source_dir"
  build
  expect_count "first build" "Embedding" 1
  expect_host_program "$work/build/arrgen/host/arrgen"
  arm-none-eabi-readelf -h "$work/build/firmware.elf" | grep -q "Machine:.*ARM" || fail "firmware.elf is not for ARM"
  arm-none-eabi-objcopy -O binary --only-section=.data "$work/build/firmware.elf" "$work/data.bin"
  grep -aqF "$(cat "$work/src/blob.bin")" "$work/data.bin" || fail "the image's .data does not hold the embedded bytes"
  build
  grep -q "no work to do" "$work/build.log" || { cat "$work/build.log"; fail "a build with nothing changed ran something"; }
  echo "cross build for a Cortex-M: ok"
  ;;

hostile)
  # Files named as no shell would pass them on: a space, both quotes, ';',
  # '#', '$', unicode, a leading dash; each embedded, every other one
  # DECLARE'd, and its bytes checked.
  names=("a space.bin" "double\"quote.bin" "single'quote.bin" "semi;colon.bin" "hash#mark.bin" "ünïcödé.bin"
         "-leading-dash.bin" "dollar\$sign.bin")
  # Make has no way to name a prerequisite with ';' in it (it starts the
  # rule's recipe there): only Ninja takes that one.
  [ "$variant" = Ninja ] || names[3]="semi-colon.bin"
  mkdir -p "$work/src"
  python3 - "$source_dir" "${names[@]}" > "$work/src/CMakeLists.txt" <<'CMAKE'
import sys
source, names = sys.argv[1], sys.argv[2:]
quote = lambda s: '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'
print("cmake_minimum_required(VERSION 3.20)\nproject(hostile LANGUAGES C)")
print("add_subdirectory(%s arrgen)\nadd_executable(show main.c)" % quote(source))
for i, name in enumerate(names):
    print("arrgen_embed(show h%d %s%s)" % (i, quote(name), " DECLARE CONST" if i % 2 else ""))
CMAKE
  { for i in "${!names[@]}"; do printf '#include "h%d.h"\n' "$i"; done
    echo '#include <stdio.h>'
    echo 'int main(void) {'
    for i in "${!names[@]}"; do printf '    printf("%%d %%d\\n", h%d[0], (int)h%d_SIZE);\n' "$i" "$i"; done
    echo '    return 0;'
    echo '}'; } > "$work/src/main.c"
  for i in "${!names[@]}"; do printf "\\x$(printf '%02x' $((65 + i)))hostile" > "$work/src/${names[$i]}"; done
  configure -G "$variant"
  build
  expected="$(for i in "${!names[@]}"; do echo "$((65 + i)) 8"; done)"
  [ "$("$work/build/show")" = "$expected" ] || fail "files with hostile names gave other bytes"
  echo "hostile names ($variant): each embedded, its bytes right"
  ;;

misuse)
  cp -r "$source_dir/tests/package/misuse" "$work/src"
  : > "$work/src/blob.bin"
  mkdir "$work/src/odd"
  : > "$work/src/odd/back\\"
  for case_and_message in \
      "unknown_target|arrgen_embed(no_such_target blob blob.bin): no target named 'no_such_target'" \
      "bad_name|arrgen_embed(app 1-blob blob.bin): '1-blob' is not a C identifier" \
      "same_name_twice|arrgen_embed(app blob other.bin): 'app' embeds a file as 'blob' already" \
      "too_few_arguments|arrgen_embed(app blob): expected arrgen_embed(<target> <name> <file> [DECLARE [CONST] [ALIGN <n>] [SECTION <section>] [ROUTE <route>]]), got 2 arguments" \
      "too_many_arguments|arrgen_embed(app blob blob.bin extra): 'extra' is not an option; expected arrgen_embed(<target> <name> <file> [DECLARE" \
      "no_sources|arrgen_embed(headers blob blob.bin): 'headers' is not an executable or library" \
      "keyword|arrgen_embed(app int blob.bin): 'int' is a keyword of C or C++, not a name for an array" \
      "unknown_option|arrgen_embed(app blob blob.bin DECLARE CONSTANT): 'CONSTANT' is not an option" \
      "const_without_declare|arrgen_embed(app blob blob.bin CONST): CONST needs DECLARE" \
      "align_without_value|arrgen_embed(app blob blob.bin DECLARE ALIGN): ALIGN needs a value" \
      "section_empty|SECTION needs a value; expected arrgen_embed(" \
      "program_and_library|arrgen_embed: 'app' and 'assets' both embed a file as 'blob', and 'app' links both" \
      "two_libraries|arrgen_embed: 'first' and 'second' both embed a file as 'blob', and 'app' links both" \
      "files_outside_base|arrgen_embed_files(app set BASE odd FILES blob.bin): $work/src/blob.bin is not below BASE $work/src/odd" \
      "files_twice|arrgen_embed_files(app set FILES blob.bin odd/../blob.bin): $work/src/blob.bin is given twice" \
      "files_configure_depends|CONFIGURE_DEPENDS needs GLOB" \
      "files_unknown_option|arrgen_embed_files(app set DECLARE FILES blob.bin): 'DECLARE' is not an option" \
      "files_name_ends_in_backslash|a file whose name ends in '\\' matches, and CMake's lists cannot hold such a name" \
      "files_same_name|arrgen_embed_files(app blob FILES blob.bin): 'app' embeds a file as 'blob' already"; do
    case_name="${case_and_message%%|*}" message="${case_and_message#*|}"
    rm -rf "$work/build"
    if cmake -S "$work/src" -B "$work/build" -DARRGEN_SOURCE_DIR="$source_dir" -DCASE="$case_name" \
        > "$work/configure.log" 2>&1; then
      fail "$case_name: configuring succeeded"
    fi
    # CMake folds long messages: compare without line breaks and indents.
    tr -s ' \n' ' ' < "$work/configure.log" | grep -qF "$message" ||
      { cat "$work/configure.log"; fail "$case_name: no message '$message'"; }
    echo "misuse $case_name: refused at configure time"
  done
  # Values the compiler or the object format cannot take, false words among
  # them: arrgen-declare refuses them when it writes the definition, with
  # the call in its message, and the build fails.
  for case_and_message in \
      "align_not_a_power_of_two|arrgen_embed(app blob blob.bin DECLARE ALIGN 48): ALIGN 48 is not a power of two up to 32768" \
      "align_zero|arrgen_embed(app blob blob.bin DECLARE ALIGN 0): ALIGN 0 is not a power of two up to 32768" \
      "section_not_elf|arrgen_embed(app blob blob.bin DECLARE SECTION __DATA,__assets): SECTION __DATA,__assets is not an ELF section name" \
      "files_parts_zero|arrgen_embed_files(app set FILES blob.bin PARTS 0): PARTS 0 is not a number from 1 to 9999" \
      "files_align|arrgen_embed_files(app set FILES blob.bin ALIGN 48): ALIGN 48 is not a power of two up to 32768"; do
    case_name="${case_and_message%%|*}" message="${case_and_message#*|}"
    rm -rf "$work/build"
    cmake -S "$work/src" -B "$work/build" -DARRGEN_SOURCE_DIR="$source_dir" -DCASE="$case_name" \
        > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "$case_name: configuring failed"; }
    if cmake --build "$work/build" > "$work/build.log" 2>&1; then fail "$case_name: building succeeded"; fi
    grep -qF "$message" "$work/build.log" || { cat "$work/build.log"; fail "$case_name: no message '$message'"; }
    echo "misuse $case_name: refused when built"
  done
  # Two calls whose target and name join alike ("a_b" "c", "a" "b_c") have
  # rules of their own.
  rm -rf "$work/build"
  cmake -S "$work/src" -B "$work/build" -DARRGEN_SOURCE_DIR="$source_dir" -DCASE=joined_names \
      > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "joined_names: configuring failed"; }
  cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "joined_names: building failed"; }
  echo "joined names: two rules, built"
  ;;

declare)
  # One embedded file (and an empty one) used from three source files of an
  # executable, through a static library that embeds them with DECLARE: the
  # size a constant expression, sizeof the array's, the header included
  # twice. In a C project, and in a C++-only one (no C compiler at all).
  IFS=: read -r lang generator compiler <<< "$variant"
  ext=c language=C
  [ "$lang" = cxx ] && { ext=cpp language=CXX; }
  compiler_option=()
  if [ -n "$compiler" ]; then
    command -v "$compiler" > /dev/null || skip "no $compiler"
    compiler_option=("-DCMAKE_${language}_COMPILER=$compiler")
  fi
  mkdir -p "$work/src"
  head -c 1000 /dev/urandom > "$work/src/logo.bin"
  : > "$work/src/empty.bin"
  cat > "$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(declare LANGUAGES $language)
add_subdirectory("\${ARRGEN_SOURCE_DIR}" arrgen)
add_library(assets STATIC assets.$ext)
arrgen_embed(assets logo logo.bin DECLARE)
arrgen_embed(assets empty empty.bin DECLARE)
add_executable(app main.$ext one.$ext two.$ext)
target_link_libraries(app PRIVATE assets)
CMAKE
  cat > "$work/src/assets.$ext" <<'C'
int assets_present = 1;
C
  cat > "$work/src/one.$ext" <<'C'
#include "logo.h"
#include "logo.h"
#ifdef __cplusplus
extern "C"
#endif
unsigned long one_sum(void);
unsigned long one_sum(void) {
    unsigned long sum = 0;
    unsigned long i;
    for (i = 0; i < logo_SIZE; ++i) sum += logo[i];
    return sum;
}
C
  cat > "$work/src/two.$ext" <<'C'
#include "empty.h"
#include "logo.h"
#ifdef __cplusplus
extern "C"
#endif
unsigned long two_sizes(void);
/* The size is a constant expression: an array bound, and #if. */
static unsigned char copy[logo_SIZE];
#if logo_SIZE != 1000 || empty_SIZE != 0
#error "the sizes are not constants of the preprocessor"
#endif
unsigned long two_sizes(void) { return (unsigned long)(sizeof logo * 10 + sizeof empty + sizeof copy * 0); }
C
  cat > "$work/src/main.$ext" <<'C'
#include <stdio.h>
#include "logo.h"
#ifdef __cplusplus
extern "C" {
#endif
unsigned long one_sum(void);
unsigned long two_sizes(void);
#ifdef __cplusplus
}
#endif
int main(void) {
    printf("%lu %lu %u\n", one_sum(), two_sizes(), (unsigned)logo[logo_SIZE - 1]);
    return 0;
}
C
  configure -G "$generator" -DARRGEN_SOURCE_DIR="$source_dir" "${compiler_option[@]}"
  check_app() {
    local sum last
    sum=$(od -An -v -tu1 "$work/src/logo.bin" | tr -s ' ' '\n' | awk 'NF { s += $1 } END { print s }')
    last=$(tail -c 1 "$work/src/logo.bin" | od -An -tu1 | tr -d ' ')
    [ "$("$work/build/app")" = "$sum 10001 $last" ] || fail "app printed $("$work/build/app"), not '$sum 10001 $last'"
  }
  build
  expect_count "first build" "Embedding" 2
  check_app
  expect_route logo "${compiler:-default}"
  expect_route empty "${compiler:-default}"
  build
  expect_count "nothing changed" "Embedding" 0
  touch_newer "$work/src/logo.bin"
  build
  expect_count "a touched, unchanged file" "Building" 0
  expect_count "a touched, unchanged file" "Linking" 0
  head -c 1000 /dev/urandom > "$work/src/logo.bin"
  touch_newer "$work/src/logo.bin"
  build
  expect_count "a changed file" "Embedding" 1
  check_app
  echo "declare $variant: three source files share one embedded file"
  ;;

placement)
  # CONST ALIGN 64 SECTION .assets on the host, with each compiler and both
  # generators: warning-free, aligned, the right bytes, in a read-only
  # section of its own; no write through it compiles; a touched but
  # unchanged file compiles nothing.
  IFS=: read -r lang generator compiler <<< "$variant"
  command -v "$compiler" > /dev/null || skip "no $compiler"
  language=C
  [ "$lang" = cxx ] && language=CXX
  cp -r "$source_dir/tests/package/placed" "$work/src"
  head -c 3000 /dev/urandom > "$work/src/blob.bin"
  configure -G "$generator" -DARRGEN_SOURCE_DIR="$source_dir" -DLANGUAGE="$language" \
    -DCMAKE_${language}_COMPILER="$compiler" "-DPLACEMENT=CONST;ALIGN;64;SECTION;.assets" -DALIGNMENT=64
  check_placed() {
    "$work/build/app" > "$work/app.out" || fail "app"
    [ "$(cat "$work/app.out")" = "0
$(hex "$work/src/blob.bin")" ] || fail "app printed $(head -c 80 "$work/app.out"): misaligned or other bytes"
    objdump -h "$work/build/app" | grep -A1 ' \.assets ' > "$work/section" || fail "no section .assets"
    grep -q READONLY "$work/section" || { cat "$work/section"; fail ".assets is not read-only"; }
    nm "$work/build/app" | grep -q ' R blob$' || fail "blob is not read-only data: $(nm "$work/build/app" | grep blob)"
    # Whatever the route, the program's stack is not executable.
    ! readelf -lW "$work/build/app" | grep GNU_STACK | grep -q RWE || fail "the program's stack is executable"
  }
  build
  grep -q "warning" "$work/build.log" && { cat "$work/build.log"; fail "the build warned"; }
  expect_count "first build" "Embedding" 1
  check_placed
  expect_route blob "$compiler"
  if cmake --build "$work/build" --target write_check > "$work/write.log" 2>&1; then fail "a write through a CONST array compiled"; fi
  grep -qi "read-only\|const" "$work/write.log" || { cat "$work/write.log"; fail "write_check failed for another reason"; }
  touch_newer "$work/src/blob.bin"
  build
  expect_count "a touched, unchanged file" "Building" 0
  expect_count "a touched, unchanged file" "Linking" 0
  head -c 2000 /dev/urandom > "$work/src/blob.bin"
  touch_newer "$work/src/blob.bin"
  build
  expect_count "a changed file" "Embedding" 1
  check_placed
  expect_route blob "$compiler"
  route="$(route_of blob)"
  # Each other route, with the same compiler: the same bytes, the same
  # placement, no warning.
  for other in embed OFF; do
    if [ "$other" = embed ]; then configure -DARRGEN_ROUTE=embed; else configure -DARRGEN_ROUTE=text; fi
    build
    grep -q "warning" "$work/build.log" && { cat "$work/build.log"; fail "the build warned ($other)"; }
    check_placed
    expect_route blob "$compiler" "$other"
  done
  echo "placement $variant: constant, aligned, in .assets; nothing compiled after a touch ($route; embed, text too)"
  ;;

placement_windows)
  # CONST ALIGN 64 SECTION .assets for Windows, run under Wine.
  command -v wine > /dev/null || skip "no Wine"
  cp -r "$source_dir/tests/package/placed" "$work/src"
  head -c 3000 /dev/urandom > "$work/src/blob.bin"
  case "$variant" in
    mingw)
      command -v x86_64-w64-mingw32-gcc-posix > /dev/null || skip "no MinGW-w64"
      toolchain="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake" objdump=x86_64-w64-mingw32-objdump ;;
    msvc)
      command -v clang-cl-14 > /dev/null || skip "no clang-cl-14"
      [ -d /usr/include/wine/wine/msvcrt ] || skip "no Wine headers (libwine-dev)"
      toolchain="$source_dir/cmake/toolchains/msvc-wine.cmake" objdump=x86_64-w64-mingw32-objdump
      command -v "$objdump" > /dev/null || skip "no $objdump (binutils-mingw-w64-x86-64) to read the sections" ;;
    *) fail "unknown mode" ;;
  esac
  configure -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DARRGEN_SOURCE_DIR="$source_dir" \
    "-DPLACEMENT=CONST;ALIGN;64;SECTION;.assets" -DALIGNMENT=64
  build
  grep -q "warning" "$work/build.log" && { cat "$work/build.log"; fail "the build warned"; }
  "$source_dir/cmake/toolchains/wine-run.sh" "$work/build/app.exe" | tr -d '\r' > "$work/app.out" || fail "app.exe"
  [ "$(cat "$work/app.out")" = "0
$(hex "$work/src/blob.bin")" ] || fail "app.exe printed $(head -c 80 "$work/app.out"): misaligned or other bytes"
  "$objdump" -h "$work/build/app.exe" > "$work/sections"
  grep -A1 ' \.assets ' "$work/sections" | grep -q READONLY || { cat "$work/sections"; fail ".assets is not read-only"; }
  if cmake --build "$work/build" --target write_check > "$work/write.log" 2>&1; then fail "a write through a CONST array compiled"; fi
  grep -qi "read-only\|const" "$work/write.log" || { cat "$work/write.log"; fail "write_check failed for another reason"; }
  echo "placement for Windows ($variant): constant, aligned, in .assets"
  ;;

flash)
  # A Cortex-M4 with 128 KiB of RAM and a 200 KiB asset: CONST keeps it in
  # flash and the image links, with nothing in .data; without CONST the
  # asset is data, and RAM overflows.
  # examples/firmware/cortex-m4, as a user copies it, toolchain file and all.
  command -v arm-none-eabi-gcc > /dev/null || skip "no arm-none-eabi-gcc"
  cp -r "$source_dir/examples/firmware/cortex-m4" "$work/src"
  head -c 204800 /dev/urandom > "$work/src/big.bin"
  configure -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/src/arm-none-eabi.cmake" \
    -DARRGEN_SOURCE_DIR="$source_dir" -DASSET_CONST=ON
  build
  arm-none-eabi-size "$work/build/firmware.elf" | tee "$work/size"
  read -r text data bss _ < <(tail -n 1 "$work/size")
  [ "$data" = 0 ] || fail "CONST: .data holds $data bytes"
  [ "$text" -gt 204800 ] || fail "CONST: the asset is not in flash (text $text)"
  arm-none-eabi-objcopy -O binary --only-section=.text "$work/build/firmware.elf" "$work/flash.bin"
  # The array's bytes in flash, where its symbol says.
  at=$(arm-none-eabi-nm "$work/build/firmware.elf" | awk '$3 == "big" { print $1 }')
  [ -n "$at" ] || fail "CONST: no symbol big"
  [ "$(( 0x$at < 0x20000000 ))" = 1 ] || fail "CONST: big is at 0x$at, not in flash"
  tail -c +$(( 0x$at - 0x08000000 + 1 )) "$work/flash.bin" | head -c 204800 | cmp -s - "$work/src/big.bin" ||
    fail "CONST: flash does not hold the asset's bytes at 0x$at"
  rm -rf "$work/build"
  configure -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/src/arm-none-eabi.cmake" \
    -DARRGEN_SOURCE_DIR="$source_dir" -DASSET_CONST=OFF
  if cmake --build "$work/build" > "$work/build.log" 2>&1; then fail "without CONST, 200 KiB of data linked into 128 KiB of RAM"; fi
  grep -q "region \`RAM' overflowed" "$work/build.log" || { cat "$work/build.log"; fail "without CONST: another failure"; }
  echo "flash: CONST keeps 200 KiB in flash (.data 0); without it RAM overflows"
  ;;

avr_flash)
  # examples/firmware/avr: 20000 bytes in an atmega328p's flash, by DECLARE
  # CONST SECTION .progmem.data, none in its 2 KiB of RAM.
  command -v avr-gcc > /dev/null && command -v avr-size > /dev/null || skip "no avr-gcc and avr-size"
  cp -r "$source_dir/examples/firmware/avr" "$work/src"
  head -c 20000 /dev/urandom > "$work/src/logo.bin"
  configure -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/src/avr-gcc.cmake" -DARRGEN_SOURCE_DIR="$source_dir"
  build
  grep -q "warning" "$work/build.log" && { cat "$work/build.log"; fail "the build warned"; }
  avr-size "$work/build/firmware.elf" | tee "$work/size"
  read -r text data bss _ < <(tail -n 1 "$work/size")
  [ "$data" = 0 ] || fail ".data holds $data bytes"
  [ "$text" -gt 20000 ] || fail "the asset is not in flash (text $text)"
  at=$(avr-nm "$work/build/firmware.elf" | awk '$3 == "logo" { print $1 }')
  [ -n "$at" ] || fail "no symbol logo"
  avr-objcopy -O binary --only-section=.text "$work/build/firmware.elf" "$work/flash.bin"
  tail -c +$(( 0x$at + 1 )) "$work/flash.bin" | head -c 20000 | cmp -s - "$work/src/logo.bin" ||
    fail "flash does not hold the asset's bytes at 0x$at"
  echo "avr: 20000 bytes in flash (.data 0), where logo says"
  ;;

*) fail "unknown scenario" ;;
esac
