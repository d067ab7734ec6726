#!/usr/bin/env bash
# Measures arrgen against xxd -i, into a new file, an existing one and
# /dev/null, against the least a safe replace of a file
# can do (bench/replace_floor.c: the finished text written from memory into
# an anonymous file beside OutFile, named, renamed over it), and against
# itself, in interleaved runs, and prints medians, ratios and the targets they
# are held to. Every run into an existing file there is given a text that
# differs from the one the file holds (its array's name alternates), as a
# build's real change does: a text the file already holds is left as it is,
# which costs far less, and is timed on its own below.
#
# Then the three costs of that comparison, in interleaved triples (twice as
# many as `runs`), each triple's ratios kept: 64 MiB into a file that holds exactly the text
# (left as it is), into one that differs only in its last byte (the whole
# text compared, then written after all: the worst case), and into one that
# differs in its first line (the usual change, which stops the comparison at
# once).
#
#   bench/compare.sh [path/to/arrgen] [runs]
#
# Defaults: build/arrgen, 5 runs of each timing (twice as many of the 64 MiB
# replaces, three times as many of the 1 MiB ones), and at least 20 pairs of
# the 300 small conversions, arrgen and xxd -i in turn, each pair's ratio
# taken. Beside the times, figures a busy machine cannot move: the system
# calls (strace -f -c) and the user-space instructions (valgrind's callgrind)
# of one 1 KiB and one 64 MiB conversion into an existing file, and the page
# faults of the 1 KiB one (GNU time), for both tools (xxd -i's instructions
# at 64 MiB are counted at 4 MiB and scaled, as they grow with the input
# alone: a full count takes a quarter of an hour; COUNT_XXD_64=1 takes it). Files go to BENCH_DIR, or
# /var/tmp: a disk, not tmpfs, as a build's output directory is. When the
# writer's benchmark has been built beside arrgen
# (bench/array_source_writer_bench), its figures are printed too. Needs a C
# compiler (cc) and about 1.3 GB of space.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
arrgen="$(realpath "${1:-$root/build/arrgen}")"
writer_bench="$(dirname "$arrgen")/bench/array_source_writer_bench"
runs="${2:-5}"
[ -x "$arrgen" ] || { echo "no arrgen at $arrgen: build it first (see README.md)" >&2; exit 2; }

base="${BENCH_DIR:-/var/tmp}"
work="$(mktemp -d "$base/arrgen-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cc -O2 -o replace_floor "$root/bench/replace_floor.c"

head -c $((64 << 20)) /dev/urandom > r64.bin
head -c $((1 << 20)) /dev/urandom > r1m.bin
head -c 1024 /dev/urandom > r1k.bin
# The finished texts the floor writes, and OutFiles that exist, as in a
# rebuild.
"$arrgen" r64.bin t64.h r64 > /dev/null
"$arrgen" r1m.bin t1m.h r1m > /dev/null
cp t64.h out64.h; cp t64.h floor64.h; cp t1m.h out1m.h; cp t1m.h floor1m.h
cp t64.h same64.h; cp t64.h last64.h; cp t64.h first64.h
have_xxd=0
command -v xxd >/dev/null 2>&1 && have_xxd=1

# Microseconds from bash's own clock: no process is started to read it, so
# a run is timed from its fork to its end, as the floor times itself.
# Appends the microseconds "$@" takes to the file named by the first argument.
timed() {
  local log="$1"; shift
  local t0 t1
  t0=${EPOCHREALTIME/./}; "$@"; t1=${EPOCHREALTIME/./}
  echo "$(( t1 - t0 ))" >> "$log"
}
median() { sort -n "$1" | awk -v scale="${2:-1e6}" '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f", m / scale }'; }

to_null()      { "$arrgen" r64.bin /dev/null r64 > /dev/null; }
xxd_to_null()  { xxd -i r64.bin > /dev/null; }
# Into an existing file, with a text that differs from the file's: the
# array's name alternates between runs (each file's own count).
turn64=0; turn1m=0; turn_first=0
to_file64()    { turn64=$((turn64 + 1)); "$arrgen" r64.bin out64.h "r64_$((turn64 % 2))" > /dev/null; }
to_new64()     { "$arrgen" r64.bin new64.h r64 > /dev/null; }
xxd_file64()   { xxd -i r64.bin xout64.h; }
to_file1m()    { turn1m=$((turn1m + 1)); "$arrgen" r1m.bin out1m.h "r1m_$((turn1m % 2))" > /dev/null; }
# The comparison's three cases, 64 MiB each: the file holds the text; it
# differs in the last byte only (set back after every run); it differs in
# the first line (the name alternates).
same64()       { "$arrgen" r64.bin same64.h r64 > /dev/null; }
last64()       { "$arrgen" r64.bin last64.h r64 > /dev/null; }
spoil_last64() { printf 'x' | dd of=last64.h bs=1 seek=$(( $(stat -c %s last64.h) - 1 )) conv=notrunc status=none; }
first64()      { turn_first=$((turn_first + 1)); "$arrgen" r64.bin first64.h "r64_$((turn_first % 2))" > /dev/null; }
floor64()      { ./replace_floor t64.h floor64.h; }
whole64()      { ./replace_floor --whole-text t64.h floor64.h; }
floor1m()      { ./replace_floor t1m.h floor1m.h; }
# Before each write to the disk: nothing left for it from the run before.
# With the discard mount option the blocks of a replaced file are trimmed
# after the next journal commit, which takes a while for a large one and
# slows whichever run comes next.
# Then the files the next run reads are read once, so that every run starts
# with them in memory: a virtual machine's page cache can be emptied while
# it sleeps (here, within half a minute), and a run that reads its input
# from the disk times the disk.
settle()       { sync; sleep "$1"; shift; [ "$#" -eq 0 ] || cat "$@" > /dev/null; }
# 300 start-ups each, launched by xargs rather than a shell loop so that the
# launcher's own cost stays small beside the tools'.
# arrgen's array name is a different one each run, so each run replaces s.h.
small_arrgen() { seq 300 | xargs -I{} "$arrgen" r1k.bin s.h r1k_{} > /dev/null; }
small_xxd()    { seq 300 | xargs -I{} xxd -i r1k.bin s.h; }
# The same to /dev/null: what starting the process costs, without a file.
small_arrgen_null() { seq 300 | xargs -I{} "$arrgen" r1k.bin /dev/null r1k > /dev/null; }
small_xxd_null()    { seq 300 | xargs -I{} xxd -i r1k.bin /dev/null; }

# Where the figures come from: they differ between machines (cores, the
# kernel, the file system and how it is mounted), so each run says which.
mount_of() { findmnt -n -o SOURCE,FSTYPE,OPTIONS --target "$1" 2>/dev/null || stat -f -c %T "$1"; }
echo "arrgen:  $arrgen"
echo "machine: $(nproc) cores, $(uname -sr), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null)"
echo "files:   $base on $(mount_of "$work")"
echo "input:   1 and 64 MiB of random bytes, $runs interleaved runs each"
for i in $(seq "$runs"); do
  timed null.t to_null
  [ "$have_xxd" = 1 ] && timed xxd.t xxd_to_null
  # The disk's own noise (writeback, trims) is large: more samples of these,
  # in both orders.
  settle 3 r64.bin; timed file64.t to_file64; settle 3; timed floor64.t floor64; settle 3 t64.h; timed whole64.t whole64
  settle 3 t64.h; timed whole64.t whole64; settle 3; timed floor64.t floor64; settle 3 r64.bin; timed file64.t to_file64
  # Into a new file, as a clean build writes it; and xxd -i into a file.
  rm -f new64.h; settle 3 r64.bin; timed new64.t to_new64
  if [ "$have_xxd" = 1 ]; then settle 3 r64.bin; timed xxdfile64.t xxd_file64; fi
  for j in 1 2 3; do
    settle 0.2 r1m.bin; timed file1m.t to_file1m; settle 0.2; timed floor1m.t floor1m
  done
  printf '.'
done
# The comparison's three cases, twice as many triples, the two that replace
# in both orders: a replace frees the old text's blocks, and their trims slow
# whichever run comes next. Each waits out a journal commit (5 s) first.
for i in $(seq $(( 2 * runs ))); do
  settle 6 r64.bin same64.h; timed same64.t same64
  if [ $((i % 2)) = 1 ]; then
    spoil_last64; settle 6 r64.bin last64.h; timed last64.t last64
    settle 6 r64.bin first64.h; timed first64.t first64
  else
    settle 6 r64.bin first64.h; timed first64.t first64
    spoil_last64; settle 6 r64.bin last64.h; timed last64.t last64
  fi
  printf '.'
done
# The small conversions, paired: arrgen then xxd -i, then the other order,
# each pair's ratio kept. They start once the disk is done with the large
# texts above: a replace or a truncation that waits for its writeback and
# trims would time the disk, not the tools.
settle 5 r1k.bin
pairs=$(( runs > 20 ? runs : 20 ))
for i in $(seq "$pairs"); do
  if [ $((i % 2)) = 1 ] || [ "$have_xxd" = 0 ]; then
    timed small.t small_arrgen
    [ "$have_xxd" = 1 ] && timed smallxxd.t small_xxd
    timed smallnull.t small_arrgen_null
    [ "$have_xxd" = 1 ] && timed smallxxdnull.t small_xxd_null
  else
    timed smallxxd.t small_xxd; timed small.t small_arrgen
    timed smallxxdnull.t small_xxd_null; timed smallnull.t small_arrgen_null
  fi
  printf '.'
done
echo

head -c $((256 << 20)) /dev/urandom > r256.bin
rss_1m=$(/usr/bin/time -f %M "$arrgen" r1m.bin /dev/null r 2>&1 >/dev/null | tail -1)
rss_256m=$(/usr/bin/time -f %M "$arrgen" r256.bin /dev/null r 2>&1 >/dev/null | tail -1)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The median of the pairwise ratios of two logs, with the smallest and the
# largest: "0.91 (0.88-0.95)".
paired() {
  paste "$1" "$2" | awk '{ print $1 / $2 }' | sort -n | awk '
    { v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                         printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

# System calls and instructions of one conversion into an existing file.
have_strace=0; have_valgrind=0
command -v strace >/dev/null 2>&1 && have_strace=1
command -v valgrind >/dev/null 2>&1 && have_valgrind=1
syscalls() { fresh; strace -f -c -o calls.txt "$@" > /dev/null; awk '/ total$/ { print $(NF - 2) }' calls.txt; }
instructions() {
  fresh
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
}
# Minor page faults (GNU time's %R): each one a fresh page the system finds
# for the process, the larger part of what a small conversion costs beside
# exec. The median of five runs: where the stack starts in its page moves
# the count by one or two.
have_time=0
[ -x /usr/bin/time ] && have_time=1
# Each count into an existing file starts from a file that holds another
# text (`fresh` puts one there): a file that held the run's own text would
# be left as it is, and count less.
fresh() { cp t1m.h c1k.h; cp t1m.h c64.h; cp t1m.h x1k.h; }
faults() { for i in 1 2 3 4 5; do fresh; /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 3p; }
head -c $((4 << 20)) r64.bin > r4m.bin
count_rows=()
if [ "$have_strace" = 1 ]; then
  count_rows+=("system calls, arrgen 1 KiB -> existing file|$(syscalls "$arrgen" r1k.bin c1k.h r1k)|<= 70 dynamic, <= 55 static")
  count_rows+=("system calls, arrgen 64 MiB -> existing file|$(syscalls "$arrgen" r64.bin c64.h r64)|")
  if [ "$have_xxd" = 1 ]; then
    count_rows+=("system calls, xxd -i 1 KiB -> existing file|$(syscalls xxd -i r1k.bin x1k.h)|")
    count_rows+=("system calls, xxd -i 64 MiB -> existing file|$(syscalls xxd -i r64.bin x1k.h)|")
  fi
fi
if [ "$have_time" = 1 ]; then
  count_rows+=("page faults, arrgen 1 KiB -> existing file|$(faults "$arrgen" r1k.bin c1k.h r1k)|")
  [ "$have_xxd" = 1 ] && count_rows+=("page faults, xxd -i 1 KiB -> existing file|$(faults xxd -i r1k.bin x1k.h)|")
fi
if [ "$have_valgrind" = 1 ]; then
  count_rows+=("instructions, arrgen 1 KiB|$(instructions "$arrgen" r1k.bin c1k.h r1k)|")
  count_rows+=("instructions, arrgen 64 MiB|$(instructions "$arrgen" r64.bin c64.h r64)|")
  if [ "$have_xxd" = 1 ]; then
    count_rows+=("instructions, xxd -i 1 KiB|$(instructions xxd -i r1k.bin x1k.h)|")
    if [ "${COUNT_XXD_64:-0}" = 1 ]; then
      count_rows+=("instructions, xxd -i 64 MiB|$(instructions xxd -i r64.bin x1k.h)|")
    else
      count_rows+=("instructions, xxd -i 64 MiB (4 MiB x 16)|$(( $(instructions xxd -i r4m.bin x1k.h) * 16 ))|")
    fi
  fi
fi

null=$(median null.t); small=$(median small.t)
file64=$(median file64.t); floor64=$(median floor64.t); whole64=$(median whole64.t); file1m=$(median file1m.t); floor1m=$(median floor1m.t)
echo
printf '%-46s %10s\n' "figure" "median s"
printf '%-46s %10s\n' "arrgen 64 MiB -> /dev/null" "$null"
[ "$have_xxd" = 1 ] && printf '%-46s %10s\n' "xxd -i 64 MiB -> /dev/null" "$(median xxd.t)"
printf '%-46s %10s\n' "arrgen 64 MiB -> new file" "$(median new64.t)"
printf '%-46s %10s\n' "arrgen 64 MiB -> existing file" "$file64"
[ "$have_xxd" = 1 ] && printf '%-46s %10s\n' "xxd -i 64 MiB -> existing file" "$(median xxdfile64.t)"
printf '%-46s %10s\n' "safe replace floor, that text" "$floor64"
printf '%-46s %10s\n' "the same, the whole text read into memory" "$whole64"
printf '%-46s %10s\n' "arrgen 64 MiB -> file holding that text" "$(median same64.t)"
printf '%-46s %10s\n' "arrgen 64 MiB -> its last byte differs" "$(median last64.t)"
printf '%-46s %10s\n' "arrgen 64 MiB -> its first line differs" "$(median first64.t)"
printf '%-46s %10s\n' "arrgen 1 MiB -> existing file" "$file1m"
printf '%-46s %10s\n' "safe replace floor, that text" "$floor1m"
printf '%-46s %10s\n' "arrgen, 300 conversions of 1 KiB" "$small"
[ "$have_xxd" = 1 ] && printf '%-46s %10s\n' "xxd -i, 300 conversions of 1 KiB" "$(median smallxxd.t)"
printf '%-46s %10s\n' "arrgen, 300 x 1 KiB -> /dev/null" "$(median smallnull.t)"
[ "$have_xxd" = 1 ] && printf '%-46s %10s\n' "xxd -i, 300 x 1 KiB -> /dev/null" "$(median smallxxdnull.t)"
echo
printf '%-46s %10s   %s\n' "ratio" "value" "target"
[ "$have_xxd" = 1 ] && printf '%-46s %10s   %s\n' "xxd -i / arrgen, 64 MiB -> existing file" "$(ratio "$(median xxdfile64.t)" "$file64")" ""
[ "$have_xxd" = 1 ] && printf '%-46s %10s   %s\n' "xxd -i / arrgen, 64 MiB -> /dev/null" "$(ratio "$(median xxd.t)" "$null")" ">= 40"
printf '%-46s %10s   %s\n' "arrgen / floor, 64 MiB -> existing file" "$(ratio "$file64" "$floor64")" "<= 1.15"
printf '%-46s %10s   %s\n' "arrgen / whole-text floor, 64 MiB" "$(ratio "$file64" "$whole64")" "<= 1.15"
printf '%-46s %10s   %s\n' "arrgen / floor, 1 MiB -> existing file" "$(ratio "$file1m" "$floor1m")" "<= 1.15"
printf '%-46s %18s   %s\n' "holding the text / last byte differs, paired" "$(paired same64.t last64.t)" "<= 0.50"
printf '%-46s %18s   %s\n' "last byte / first line differs, paired" "$(paired last64.t first64.t)" "<= 1.25"
[ "$have_xxd" = 1 ] && printf '%-46s %18s   %s\n' "arrgen / xxd -i, 300 x 1 KiB, paired" "$(paired small.t smallxxd.t)" "<= 0.95 dynamic, <= 0.75 static"
[ "$have_xxd" = 1 ] && printf '%-46s %18s   %s\n' "the same to /dev/null, paired" "$(paired smallnull.t smallxxdnull.t)" ""
if [ "${#count_rows[@]}" -gt 0 ]; then
  echo
  printf '%-46s %12s   %s\n' "count (strace -f -c, GNU time %R, callgrind)" "value" "target"
  for row in "${count_rows[@]}"; do
    IFS='|' read -r label value target <<< "$row"
    printf '%-46s %12s   %s\n' "$label" "$value" "$target"
  done
fi
echo
printf '%-46s %10s   %s\n' "peak resident memory, 1 MiB input (KiB)" "$rss_1m" "< 4096"
printf '%-46s %10s   %s\n' "peak resident memory, 256 MiB input (KiB)" "$rss_256m" "< 4096, within 1024 of 1 MiB"

if [ -x "$writer_bench" ]; then
  echo
  "$writer_bench" --benchmark_format=csv 2>/dev/null | awk -F, '
    /^"TableWriter"/            { table = $6 }
    /^"PrintfPerItemReference"/ { reference = $6 }
    END {
      printf "%-46s %10.1f MB/s\n", "writer benchmark: table writer", table / 1e6
      printf "%-46s %10.1f MB/s\n", "writer benchmark: printf per item", reference / 1e6
      printf "%-46s %10.1f   %s\n", "ratio table / printf per item", table / reference, ">= 30"
    }'
fi
