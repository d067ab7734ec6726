#!/usr/bin/env bash
# The tool's contract on Windows, from the outside: what arrgen.exe prints,
# how it exits and what it leaves, for each kind of run. For builds whose
# GoogleTest programs cannot be linked (the MSVC-mode build here), this is
# what checks the program itself; it holds for every Windows build.
#   cli.sh ARRGEN_EXE WINE_RUN
set -euo pipefail
exe="$1" wine_run="$2"
export WINEDEBUG="${WINEDEBUG:--all}"

# In the build tree: Wine gives files on tmpfs no identity of their own.
work="$(mktemp -d "$PWD/windows-cli-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
fail() { echo "FAIL $1: $2"; failed=1; }

printf 'Hello, World!' > thirteen.bin
: > empty.bin
printf 'old text' > kept.h
mkdir folder
crlf=$'\r\n'

# check NAME REPORT STATUS FILE TEXT ARGUMENTS...: the run with ARGUMENTS
# prints REPORT (the console's text mode: "\r\n" line ends) and exits with
# STATUS, and FILE ("-" for none) then holds TEXT.
thirteen_text="#define hello_SIZE 13${crlf}unsigned char hello[] = {${crlf}    0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x20, 0x57, 0x6F, 0x72, 0x6C, 0x64, ${crlf}    0x21 };${crlf}"
empty_text="#define e_SIZE 0${crlf}unsigned char e[] = {${crlf}    0x00 };${crlf}"
check() {
  local name="$1" report="$2" status="$3" file="$4" text="$5"
  shift 5
  local got=0
  "$wine_run" "$exe" "$@" > report.txt 2> stderr.txt || got=$?
  [ "$got" = "$status" ] || fail "$name" "status $got, not $status"
  [ "$(cat report.txt; echo .)" = "$report." ] || fail "$name" "report: $(od -c report.txt | head -5)"
  [ ! -s stderr.txt ] || fail "$name" "wrote to standard error: $(cat stderr.txt)"
  if [ "$file" != - ]; then
    [ "$(cat "$file"; echo .)" = "$text." ] || fail "$name" "$file holds: $(od -c "$file" | head -5)"
  fi
  return 0
}

usage="${crlf}Usage: ARRGEN [InFile] [OutFile] [Name]${crlf}"
check "no arguments" "$usage" 1 - ""
check "two arguments" "$usage" 1 kept.h "old text" thirteen.bin kept.h
check "four arguments" "$usage" 1 kept.h "old text" thirteen.bin kept.h x y
check "thirteen bytes" "Input File : thirteen.bin${crlf}File Size  : 13${crlf}Output File: new.h${crlf}" 0 \
  new.h "$thirteen_text" thirteen.bin new.h hello
check "over an existing file" "Input File : thirteen.bin${crlf}File Size  : 13${crlf}Output File: kept.h${crlf}" 0 \
  kept.h "$thirteen_text" thirteen.bin kept.h hello
printf 'old text' > kept.h
check "empty input" "Input File : empty.bin${crlf}File Size  : 0${crlf}Output File: e.h${crlf}" 0 \
  e.h "$empty_text" empty.bin e.h e
check "missing input" "Can't open source file: nothing.bin${crlf}" 1 kept.h "old text" nothing.bin kept.h x
check "directory as input" "Can't open source file: folder${crlf}" 1 kept.h "old text" folder kept.h x
check "output is the input" "Input File : thirteen.bin${crlf}File Size  : 13${crlf}Output file is the source file: ./thirteen.bin${crlf}" 1 \
  thirteen.bin "Hello, World!" thirteen.bin ./thirteen.bin x
check "directory as output" "Input File : thirteen.bin${crlf}File Size  : 13${crlf}Can't open output file: folder${crlf}" 1 \
  - "" thirteen.bin folder x
check "output in a missing directory" "Input File : thirteen.bin${crlf}File Size  : 13${crlf}Can't open output file: none/out.h${crlf}" 1 \
  - "" thirteen.bin none/out.h x

# Nothing made on the way is left beside the outputs.
left="$(ls -A | sort | tr '\n' ' ')"
[ "$left" = "e.h empty.bin folder kept.h new.h report.txt stderr.txt thirteen.bin " ] || fail "files left" "$left"
[ -z "$(ls -A folder)" ] || fail "files left" "in folder: $(ls -A folder)"

[ "$failed" = 0 ] && echo "arrgen.exe: usage, conversions, refusals and their statuses as documented"
exit "$failed"
