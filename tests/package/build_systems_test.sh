#!/usr/bin/env bash
# Builds one of the build-system examples against this repository and this
# arrgen, offline, runs it, and checks what users of that system rely on: a
# successful conversion prints none of the tool's report, the declared array
# is read-only data aligned as asked, a touched input that holds the same
# bytes recompiles nothing, and an input arrgen cannot read (a directory)
# fails the build with the tool's own message.
#   build_systems_test.sh bazel|scons|autotools|meson-subproject[-cross] ARRGEN_SOURCE_DIR ARRGEN_EXE
# Exits 77 (skipped) when the system's tools are not installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/newer.sh"
source "$(dirname "${BASH_SOURCE[0]}")/file_set.sh"
system="$1" source_dir="$2" arrgen="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-$system-XXXXXX")"
trap 'chmod -R u+w "$work" 2> /dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL ($system): $*"; [ -f "$work/build.log" ] && cat "$work/build.log"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }
need() { for tool in "$@"; do command -v "$tool" > /dev/null || skip "no $tool"; done; }
logged() { "$@" > "$work/build.log" 2>&1; }
placed=yes                 # logo is declared const and aligned to 16
misuses=()                 # calls of the system's rule it refuses: "ARGUMENTS|MESSAGE"
program=show               # the example's program, in $out
run_show() { "$@"; }
refusal="Can't open source file: "  # what an unreadable input's build says
extra() { :; }             # what else the system checks
hostile_names=(            # files whose names a shell would take apart, each embedded and its bytes checked
  "a space.bin" "double\"quote.bin" "single'quote.bin" "semi;colon.bin" "hash#mark.bin" "ünïcödé.bin"
  "-leading-dash.bin" "dollar\$sign.bin")
hostile=                   # a function that builds hostile/ from those files, in the system's way
# hostile/main.c prints the first byte and the size of arrays h0, h1, ...
hostile_main() {
  { for i in "${!hostile_names[@]}"; do printf '#include "h%d.h"\n' "$i"; done
    echo '#include <stdio.h>'
    echo 'int main(void) {'
    for i in "${!hostile_names[@]}"; do printf '    printf("%%d %%d\\n", h%d[0], (int)h%d_SIZE);\n' "$i" "$i"; done
    echo '    return 0;'
    echo '}'; } > hostile/main.c
}

case "$system" in
bazel)
  need bazel
  # A user's Bazel fetches rules_cc and rules_java; with no network they
  # are stand-ins here that map each rule onto Bazel's own.
  for repository in rules_cc:cc rules_java:java; do
    name="${repository%%:*}" package="${repository#*:}"
    mkdir -p "$work/stand-ins/$name/$package"
    : > "$work/stand-ins/$name/WORKSPACE"
    : > "$work/stand-ins/$name/BUILD"
    : > "$work/stand-ins/$name/$package/BUILD"
  done
  for rule in cc_binary cc_library cc_test cc_import cc_proto_library cc_toolchain cc_toolchain_suite objc_library \
              fdo_profile fdo_prefetch_hints; do
    printf 'def %s(**kwargs):\n    native.%s(**kwargs)\n\n' "$rule" "$rule"
  done > "$work/stand-ins/rules_cc/cc/defs.bzl"
  for rule in java_binary java_library java_import java_test java_toolchain java_runtime java_proto_library \
              java_lite_proto_library java_plugin java_package_configuration; do
    printf 'def %s(**kwargs):\n    native.%s(**kwargs)\n\n' "$rule" "$rule"
  done > "$work/stand-ins/rules_java/java/defs.bzl"
  cp -r "$source_dir/examples/bazel" "$work/src"
  build() {  # [TARGET [OPTION...]]
    logged bazel --batch --output_user_root="$work/root" build --spawn_strategy=local --noshow_progress --color=no \
      --curses=no --disk_cache="$work/disk-cache" --override_repository=arrgen="$source_dir" \
      --override_repository=rules_cc="$work/stand-ins/rules_cc" \
      --override_repository=rules_java="$work/stand-ins/rules_java" "${1:-//:show}" "${@:2}"
  }
  clang19_build() { build //:show --repo_env=CC=clang-19; }
  # The tool itself, as Bazel builds it: it converts, and tells its version.
  extra() {
    build @arrgen//:arrgen || fail "bazel build @arrgen//:arrgen"
    local tool
    tool="$(find -L bazel-bin/external/arrgen -maxdepth 1 -name arrgen -type f | head -n 1)"
    [ -n "$tool" ] || fail "no arrgen built"
    grep -aq "arrgen $(sed -n 's/^ARRGEN_VERSION = "\(.*\)"$/\1/p' "$source_dir/BUILD.bazel")" "$tool" ||
      fail "Bazel's arrgen does not tell its version"
  }
  refusal="broken/unreadable: cannot read the file"  # arrgen-declare's: it converts, no shell around arrgen
  definition_deps() { cat bazel-out/*/bin/_objs/logo/*.d; }
  out=bazel-bin
  broken() {
    cat > broken/BUILD.bazel <<'RULES'
load("@arrgen//bazel:defs.bzl", "arrgen_embed")
arrgen_embed(name = "broken", src = "unreadable")
cc_binary(name = "uses_it", srcs = ["main.c"], deps = [":broken"])
RULES
    build //broken:uses_it
  }
  hostile=bazel_hostile
  bazel_hostile() {
    python3 - "${hostile_names[@]}" > hostile/BUILD.bazel <<'RULES'
import json, sys
print('load("@arrgen//bazel:defs.bzl", "arrgen_embed")')
for i, name in enumerate(sys.argv[1:]):
    declared = ", declare = True, const = True" if i % 2 else ""
    print("arrgen_embed(name = %s, src = %s%s)" % (json.dumps("h%d" % i), json.dumps(name, ensure_ascii=False), declared))
print('cc_binary(name = "show", srcs = ["main.c"], deps = [%s])' %
      ", ".join(json.dumps(":h%d" % i) for i in range(len(sys.argv) - 1)))
RULES
    build //hostile:show
  }
  # A set of files as one table, read back by a C89 program: every name
  # but those a label cannot hold.
  file_set=bazel_file_set
  file_set_skip=$'[\\\t]'
  bazel_file_set() {
    cat > set/BUILD.bazel <<'RULES'
load("@arrgen//bazel:defs.bzl", "arrgen_embed_files")
arrgen_embed_files(name = "assets", srcs = glob(["assets/**"]), strip_prefix = "assets", text = True, parts = 3)
cc_binary(name = "read", srcs = ["read.c"], deps = [":assets"],
          copts = ["-std=c89", "-Wall", "-Wextra", "-Wpedantic", "-Werror"])
RULES
    build //set:read
  }
  misuse() {  # ARGUMENTS: arrgen_embed's, or after "FILES " arrgen_embed_files's
    local rule=arrgen_embed arguments="$1"
    [ "${arguments#FILES }" != "$arguments" ] && { rule=arrgen_embed_files arguments="${arguments#FILES }"; }
    mkdir -p misused
    : > misused/x.bin
    printf 'load("@arrgen//bazel:defs.bzl", "%s")\n%s(%s)\n' "$rule" "$rule" "$arguments" > misused/BUILD.bazel
    build //misused:all
  }
  misuses=('name = "x", src = "x.bin", declare = True, constant = True|'"'constant' is not an option"
           'name = "int", src = "x.bin"|is a keyword of C or C++'
           'name = "2d", src = "x.bin"|is not a C identifier'
           'name = "x", src = "x.bin", const = True|const needs declare = True'
           'name = "x", src = "x.bin", declare = True, align = 24|is not a power of two'
           'name = "x", src = "x.bin", declare = True, section = "a\"b"|is not a section name'
           'FILES name = "x", srcs = ["x.bin"], strip_prefix = "elsewhere"|misused/x.bin is not below misused/elsewhere'
           'FILES name = "x", srcs = ["x.bin"], parts = 0|parts = 0 is not a number from 1'
           'FILES name = "x", srcs = ["x.bin"], textual = True|'"'textual' is not an option")
  ;;
scons)
  need scons cc
  cp -r "$source_dir/examples/scons" "$work/src"
  build() { logged scons -Q ARRGEN="$arrgen" ARRGEN_SCONS="$source_dir/scons" "$@"; }
  clang19_build() { build CC=clang-19; }
  definition_deps() { clang-19 -M logo.c; }
  out=.
  broken() {
    cat > broken/SConstruct <<'RULES'
env = Environment(tools=['default', 'arrgen'], toolpath=[ARGUMENTS['ARRGEN_SCONS']], ARRGEN=ARGUMENTS['ARRGEN'])
env.ArrgenEmbed('broken', 'unreadable')
env.Program('uses_it', ['main.c'])
RULES
    build -C broken
  }
  refusal="cannot read the file"  # arrgen-declare's: it converts, no shell around arrgen
  hostile=scons_hostile
  scons_hostile() {
    python3 - "${hostile_names[@]}" > hostile/SConstruct <<'RULES'
import sys
print("env = Environment(tools=['default', 'arrgen'], toolpath=[ARGUMENTS['ARRGEN_SCONS']], ARRGEN=ARGUMENTS['ARRGEN'])")
print("sources = ['main.c']")
for i, name in enumerate(sys.argv[1:]):
    declared = ", declare=True, const=True" if i % 2 else ""
    # SCons expands $ in node names: a user doubles it.
    print("sources += env.ArrgenEmbed(%r, %r%s)" % ("h%d" % i, name.replace("$", "$$"), declared))
print("env.Program('show', sources)")
RULES
    build -C hostile
  }
  file_set=scons_file_set
  file_set_skip=""
  scons_file_set() {
    cat > set/SConstruct <<'RULES'
import os
env = Environment(tools=['default', 'arrgen'], toolpath=[ARGUMENTS['ARRGEN_SCONS']], ARRGEN=ARGUMENTS['ARRGEN'],
                  CCFLAGS=['-std=c89', '-Wall', '-Wextra', '-Wpedantic', '-Werror'])
files = []
for top, directories, names in os.walk('assets'):
    # SCons expands $ in node names: a user doubles it.
    files += [os.path.join(top, name).replace('$', '$$') for name in names]
env.Program('read', ['read.c'] + env.ArrgenEmbedFiles('assets', files, base='assets', text=True, parts=3))
RULES
    build -C set
  }
  misuse() {  # ARGUMENTS: ArrgenEmbed's, or after "FILES " ArrgenEmbedFiles's
    local method=ArrgenEmbed arguments="$1"
    [ "${arguments#FILES }" != "$arguments" ] && { method=ArrgenEmbedFiles arguments="${arguments#FILES }"; }
    mkdir -p misused/in
    : > misused/x
    printf "env = Environment(tools=['arrgen'], toolpath=[ARGUMENTS['ARRGEN_SCONS']], ARRGEN=ARGUMENTS['ARRGEN'])\nenv.%s(%s)\n" \
      "$method" "$arguments" > misused/SConstruct
    build -C misused
  }
  misuses=("'x', 'x', declare=True, constant=True|'constant' is not an option"
           "'int', 'x'|is a keyword of C or C++"
           "'2d', 'x'|is not a C identifier"
           "'x', 'x', const=True|const needs declare=True"
           "'x', 'x', declare=True, align=24|is not a power of two"
           "'x', 'x', declare=True, section='a\\\"b'|is not a section name"
           "FILES 'x', ['x'], base='in'|misused/x is not below base"
           "FILES 'x', ['x', 'x']|x is given twice"
           "FILES 'x', ['x'], textual=True|'textual' is not an option")
  ;;
autotools)
  need autoreconf automake make cc
  cp -r "$source_dir/examples/autotools" "$work/src"
  (cd "$work/src" && logged autoreconf -fi && logged ./configure ARRGEN="$arrgen") || fail "autoreconf or configure"
  build() { logged make "$@"; }
  out=.
  # distcheck: the tarball builds out of tree, from a read-only source
  # directory, where generated headers usually break.
  extra() { build distcheck || fail "make distcheck"; }
  broken() {
    rm assets/logo.bin
    mkdir assets/logo.bin
    build
  }
  refusal="logo.bin: cannot read the file"  # logo is arrgen-declare's
  ;;
meson-subproject|meson-subproject-cross)
  need meson ninja cc c++
  cp -r "$source_dir/examples/meson-subproject" "$work/src"
  # The repository as the subproject; forcefallback, so that an arrgen
  # installed on this machine is not taken instead.
  ln -s "$source_dir" "$work/src/subprojects/arrgen"
  setup=(--wrap-mode=forcefallback)
  if [ "$system" = meson-subproject-cross ]; then
    need x86_64-w64-mingw32-gcc-posix wine
    source "$(dirname "${BASH_SOURCE[0]}")/meson_cross.sh"
    mingw_cross_file "$work/cross.ini" "$source_dir"
    setup+=(--cross-file "$work/cross.ini")
    program=show.exe
    run_show() { "$source_dir/cmake/toolchains/wine-run.sh" "$@" | tr -d '\r'; }
  fi
  (cd "$work/src" && logged meson setup build "${setup[@]}") || fail "meson setup"
  grep -q "Program arrgen found: YES (overridden)" "$work/build.log" || fail "find_program did not take the subproject's arrgen"
  build() { logged meson compile -C build; }
  out=build
  placed=no
  # The subproject's arrgen is the build machine's own program.
  extra() {
    [ "$(od -An -c -N4 build/subprojects/arrgen/arrgen | tr -d ' ')" = '177ELF' ] ||
      fail "the subproject's arrgen is not a program of this machine"
  }
  broken() {
    rm assets/logo.bin
    mkdir assets/logo.bin
    build
  }
  ;;
*)
  echo "usage: build_systems_test.sh bazel|scons|autotools|meson-subproject[-cross] ARRGEN_SOURCE_DIR ARRGEN_EXE" >&2
  exit 2
  ;;
esac

cd "$work/src"
build || fail "the example does not build"
grep -q "Input File\|Output File" "$work/build.log" && fail "a successful conversion was not quiet"
show="$out/$program"
first_byte() { od -An -tx1 -N1 "$1" | tr -d ' ' | tr a-f A-F; }
check_show() {
  local printed line symbol address
  printed="$(run_show "$show")"
  for line in "greeting: $(wc -c < assets/greeting.txt | tr -d ' ') bytes, first 0x$(first_byte assets/greeting.txt)" \
              "logo: $(wc -c < assets/logo.bin | tr -d ' ') bytes, first 0x$(first_byte assets/logo.bin)"; do
    grep -qxF "$line" <<< "$printed" || fail "show printed '$printed', not '$line'"
  done
  # The example that has them as a table too, found by path.
  if grep -q bundle_at main.c; then
    for line in "greeting.txt: $(wc -c < assets/greeting.txt | tr -d ' ') bytes, first 0x$(first_byte assets/greeting.txt)" \
                "logo.bin: $(wc -c < assets/logo.bin | tr -d ' ') bytes, first 0x$(first_byte assets/logo.bin)"; do
      grep -qxF "$line" <<< "$printed" || fail "show printed '$printed', not '$line'"
    done
  fi
  # Declared const and aligned to 16: read-only data at such an address.
  if [ "$placed" = yes ] && command -v objdump > /dev/null; then
    symbol="$(objdump -t "$show" | awk '$NF == "logo"')"
    grep -q '[.]rodata' <<< "$symbol" || fail "logo is not in .rodata: $symbol"
    address="${symbol%% *}"
    [ $((16#$address % 16)) = 0 ] || fail "logo at 0x$address is not aligned to 16"
  fi
}
check_show

# A touched input that holds the same bytes: no header, object or program
# changes.
products="$(stat -c '%n %Y.%y' "$out/greeting.h" "$out/logo.h" "$show")"
touch_newer assets/logo.bin assets/greeting.txt
build || fail "the build after a touch"
[ "$(stat -c '%n %Y.%y' "$out/greeting.h" "$out/logo.h" "$show")" = "$products" ] ||
  fail "a touched input rebuilt something"
extra

# The declared asset's bytes change twice, at the same size: each time the
# program holds the new ones (Bazel through its disk cache).
for change in 1 2; do
  printf "\\x$(printf '%02x' $((change * 50)))" | dd of=assets/logo.bin bs=1 seek=0 conv=notrunc 2> /dev/null
  touch_newer assets/logo.bin
  build || fail "the build after change $change of logo.bin"
  check_show
done

# Files named as no shell would pass them on: each reaches arrgen as itself.
if [ -n "$hostile" ]; then
  mkdir -p hostile
  for i in "${!hostile_names[@]}"; do printf "\\x$(printf '%02x' $((65 + i)))hostile" > "hostile/${hostile_names[$i]}"; done
  hostile_main
  "$hostile" || fail "the build of files with hostile names"
  expected="$(for i in "${!hostile_names[@]}"; do echo "$((65 + i)) 8"; done)"
  [ "$(run_show "$out/hostile/show")" = "$expected" ] || fail "files with hostile names gave other bytes"
  echo "$system: files with hostile names embedded, their bytes right"
fi

# A set of files with awkward names as one table, read back in order and by
# path.
if [ -n "${file_set:-}" ]; then
  mkdir -p set
  cp "$source_dir/tests/package/files/read.c" set/
  make_file_set set/assets "$file_set_skip"
  "$file_set" || fail "the build of a set of files"
  file_set_reading set/assets "$work/set.input" "$work/set.expected"
  run_show "$out/set/read" < "$work/set.input" > "$work/set.got" || fail "the set's reader failed"
  cmp -s "$work/set.got" "$work/set.expected" || { diff "$work/set.expected" "$work/set.got" | head; fail "the set read back other bytes"; }
  echo "$system: a set of $(wc -l < "$work/set.input.paths") files read back, in order and by path"
fi

# Compiled by clang 19, the declared array takes its bytes by .incbin or
# #embed, not arrgen's text: the same bytes, the same placement, and its
# definition, which names the bytes, among the compile's dependencies.
if declare -F clang19_build > /dev/null && command -v clang-19 > /dev/null; then
  clang19_build || fail "the build with clang-19"
  check_show
  deps="$(definition_deps)"
  ! grep -q 'logo[.]inc' <<< "$deps" || fail "clang-19 compiled logo's definition from arrgen's text"
  grep -q 'logo[.]def' <<< "$deps" || fail "logo's definition is not among its compile's dependencies"
fi

# An input arrgen cannot read fails the build, with the tool's message.
mkdir -p broken/unreadable
printf '#include "broken.h"\nint main(void) { return broken[0]; }\n' > broken/main.c
if broken; then fail "a build with an unreadable input succeeded"; fi
grep -qF "$refusal" "$work/build.log" || fail "the tool's message is not in the log"
grep -F "$refusal" "$work/build.log" | grep -q "unreadable\|logo.bin" || fail "the message does not name the input"
# A rule called wrongly stops the build, saying why: before anything runs,
# or, for a value the placement cannot take, where arrgen-declare writes the
# files.
for misused in "${misuses[@]}"; do
  if misuse "${misused%%|*}"; then fail "arrgen_embed(${misused%%|*}) was accepted"; fi
  grep -qF "${misused#*|}" "$work/build.log" || fail "arrgen_embed(${misused%%|*}) did not say '${misused#*|}'"
done
echo "$system example: ok"
