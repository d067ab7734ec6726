#!/usr/bin/env bash
# What arrgen_embed's quiet wrapper costs a header on a POSIX build host: the
# bare command against the same command inside the /bin/sh that keeps its
# report, in interleaved pairs, 1 KiB input into an existing header.
#
#   bench/embed_wrapper.sh [path/to/arrgen] [pairs] [cmake|meson]
#
# cmake (the default) times the wrapper of cmake/ArrgenEmbed.cmake, meson the
# one of examples/meson/meson.build. Prints the median milliseconds of each
# and of their difference.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
arrgen="$(realpath "${1:-$root/build/arrgen}")"
pairs="${2:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 1024 /dev/urandom > in.bin
"$arrgen" in.bin out.h x > /dev/null
recipe="${3:-cmake}"
# The wrapper exactly as cmake/ArrgenEmbed.cmake writes it, or as the Meson
# recipe does.
if [ "$recipe" = meson ]; then
  script='report=$("$0" "$@") || { status=$?; printf "%s" "$report" >&2; echo >&2; exit $status; }'
else
  script='report=$("$0" "$@") || { status=$?; printf '"'"'%s\n'"'"' "$report" >&2; exit $status; }'
fi
for i in $(seq "$pairs"); do
  t0=${EPOCHREALTIME/./}; "$arrgen" in.bin out.h x > /dev/null; t1=${EPOCHREALTIME/./}
  sh -c "$script" "$arrgen" in.bin out.h x; t2=${EPOCHREALTIME/./}
  echo "$((t1 - t0)) $((t2 - t1))"
done > times
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'; }
printf '%-32s %8s ms\n' "bare arrgen" "$(awk '{ print $1 }' times | median)"
printf '%-32s %8s ms\n' "arrgen inside the sh wrapper" "$(awk '{ print $2 }' times | median)"
printf '%-32s %8s ms\n' "wrapper's cost (paired)" "$(awk '{ print $2 - $1 }' times | median)"
