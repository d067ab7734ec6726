#!/usr/bin/env bash
# The text compiled for small targets, where it is most often used:
#   small_targets_test.sh cc65 ARRGEN_EXE
#     a 6502 program (cc65) that returns a checksum of 300 embedded bytes,
#     run under sim65;
#   small_targets_test.sh avr ARRGEN_EXE
#     an atmega328p program (avr-gcc) whose .data holds the array: the array
#     is not const, so it takes RAM as well as flash; 2048 bytes fill the
#     chip's 2 KiB of RAM (nothing is left for the stack), 2049 do not link;
#     made const as DECLARE CONST makes it, still in RAM; placed in
#     .progmem.data as SECTION .progmem.data CONST does, 20000 bytes in flash.
# Exits 77 (skipped) when the target's compiler is not installed.
set -euo pipefail
target="$1" arrgen="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-small-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL ($target): $*"; exit 1; }
skip() { echo "skipped: $*"; exit 77; }
embed() {  # SIZE: blob.h with SIZE reproducible bytes
  # printf turns the \ooo escapes awk writes into the bytes, NUL among them.
  printf "$(awk -v n="$1" 'BEGIN { s = 7; for (i = 0; i < n; ++i) { s = (s * 75 + 74) % 65537; printf "\\%03o", s % 256 } }')" \
    > blob.bin
  [ "$(wc -c < blob.bin | tr -d ' ')" = "$1" ] || fail "could not make $1 bytes"
  "$arrgen" blob.bin blob.h blob > /dev/null || fail "arrgen"
}

case "$target" in
cc65)
  command -v cl65 > /dev/null || skip "no cc65"
  command -v sim65 > /dev/null || skip "no sim65 (cc65)"
  embed 300
  cat > sum.c <<'C'
#include "blob.h"
/* 16-bit arithmetic, as the 6502's int. */
int main(void) {
    unsigned int sum = 0;
    unsigned int i;
    for (i = 0; i < blob_SIZE; ++i) sum = sum * 31u + blob[i];
    return (int)(sum & 0x7Fu);
}
C
  cl65 -t sim6502 -O -o sum sum.c > build.log 2>&1 || { cat build.log; fail "cl65"; }
  status=0
  sim65 sum || status=$?
  expected=$(od -An -v -tu1 blob.bin | tr -s ' ' '\n' | awk 'NF { s = (s * 31 + $1) % 65536 } END { print s % 128 }')
  [ "$status" = "$expected" ] || fail "the 6502 program returned $status, not $expected"
  echo "cc65: 300 bytes embedded, checksum $status under sim65"
  ;;
avr)
  command -v avr-gcc > /dev/null || skip "no avr-gcc"
  command -v avr-size > /dev/null || skip "no avr-size (binutils-avr)"
  cat > main.c <<'C'
#include "blob.h"
/* No variable of its own: .data is the array alone. */
int main(void) {
    unsigned char x = 0;
    unsigned int i;
    for (i = 0; i < blob_SIZE; ++i) x ^= blob[i];
    return x;
}
C
  for size in 500 2048; do
    embed "$size"
    avr-gcc -mmcu=atmega328p -Os -o main.elf main.c > build.log 2>&1 || { cat build.log; fail "avr-gcc, $size bytes"; }
    data=$(avr-size -A main.elf | awk '$1 == ".data" { print $2 }')
    [ -n "$data" ] && [ "$data" -ge "$size" ] && [ "$data" -le $((size + 16)) ] ||
      fail "$size bytes embedded, .data is ${data:-missing} bytes"
    echo "avr: $size bytes embedded, .data $data bytes (in RAM as well as in flash)"
  done
  embed 2049
  if avr-gcc -mmcu=atmega328p -Os -o main.elf main.c > build.log 2>&1; then
    fail "2049 bytes linked into 2 KiB of RAM"
  fi
  grep -q "section .\.data. is not within region .data." build.log || { cat build.log; fail "not the RAM overflow"; }
  echo "avr: 2049 bytes do not link (.data is not within region data)"

  # The definition as arrgen_embed's DECLARE writes it. CONST alone does not
  # help here: avr-gcc keeps const data in RAM too. SECTION .progmem.data
  # (with CONST) keeps it in flash, read with pgm_read_byte.
  embed 20000
  mv blob.h blob.inc
  for placement in "const" "__attribute__((section(\".progmem.data\"))) const"; do
    cat > data.c <<C
#define unsigned $placement unsigned
#include "blob.inc"
#undef unsigned
C
    cat > main.c <<'C'
#include <avr/pgmspace.h>
extern const unsigned char blob[];
int main(void) {
    unsigned char x = 0;
    unsigned int i;
    for (i = 0; i < 20000u; ++i) x ^= pgm_read_byte(&blob[i]);
    return x;
}
C
    if [ "$placement" = const ]; then
      if avr-gcc -mmcu=atmega328p -Os -o main.elf main.c data.c > build.log 2>&1; then
        fail "CONST alone: 20000 bytes linked into 2 KiB of RAM"
      fi
      grep -q "section .\.data. is not within region .data." build.log || { cat build.log; fail "CONST alone: not the RAM overflow"; }
      echo "avr: CONST alone, 20000 bytes do not link (const data is in RAM on the AVR)"
    else
      avr-gcc -mmcu=atmega328p -Os -Wall -Wextra -Werror -o main.elf main.c data.c > build.log 2>&1 ||
        { cat build.log; fail "SECTION .progmem.data CONST"; }
      data=$(avr-size -A main.elf | awk '$1 == ".data" { print $2 }')
      text=$(avr-size -A main.elf | awk '$1 == ".text" { print $2 }')
      [ "${data:-0}" -lt 16 ] && [ "$text" -gt 20000 ] || fail "SECTION .progmem.data: .data ${data:-0}, .text $text bytes"
      echo "avr: SECTION .progmem.data CONST, 20000 bytes in flash (.text $text bytes, .data ${data:-0})"
    fi
  done
  ;;
*) fail "unknown target" ;;
esac
