#!/usr/bin/env bash
# Ctrl-C ends arrgen.exe with STATUS_CONTROL_C_EXIT, never 0, so that a build
# under Wine (which by itself ends a process on Ctrl-C with status 0) sees the
# interrupted run as failed; OutFile stays as it was.
#   interrupt.sh ARRGEN_EXE WINE_RUN
# Wine turns SIGINT into the console's Ctrl-C event. The input is a FIFO
# whose writer never writes, so the run waits on it when the signal comes.
set -euo pipefail
exe="$1" wine_run="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/arrgen-interrupt-XXXXXX")"
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/report.txt" 2>/dev/null; exit 1; }
cd "$work"
mkfifo input
printf 'old' > out.h
sleep 120 > input &
holder=$!
"$wine_run" "$exe" input out.h x > report.txt 2>&1 &
run=$!
pattern="arrgen.exe input out.h x"
# The writer's open of the FIFO returns (and it becomes sleep) only once
# arrgen.exe has opened its input: past its start-up, which set the handler.
for _ in $(seq 600); do [ "$(cat "/proc/$holder/comm" 2>/dev/null)" = sleep ] && break; sleep 0.1; done
[ "$(cat "/proc/$holder/comm" 2>/dev/null)" = sleep ] || fail "arrgen.exe did not open its input"
sleep 0.3
pkill -INT -f "$pattern" || fail "no arrgen.exe to interrupt"
status=0
wait "$run" || status=$?
# 0xC000013A, as a Unix exit status: its low byte.
[ "$status" = 58 ] || fail "status $status after Ctrl-C, not 58 (STATUS_CONTROL_C_EXIT)"
[ "$(cat out.h)" = old ] || fail "OutFile changed"
[ "$(ls -A | sort | tr '\n' ' ')" = "input out.h report.txt " ] || fail "files left: $(ls -A)"
echo "Ctrl-C: status 58 (STATUS_CONTROL_C_EXIT), OutFile as it was"
