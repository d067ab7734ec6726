#!/bin/sh
# Runs a Windows program under Wine, the crosscompiling emulator of the
# MinGW-w64 toolchain, without Wine's own diagnostics on standard error.
#
# Wine starts its service processes with the first program that needs them,
# and they keep that program's standard error open until the Wine server
# exits: a caller that reads it to its end (CTest) would wait. So a quiet
# wineboot goes first; when Wine is up already it costs about 0.1 s.
WINEDEBUG="${WINEDEBUG:--all}"
export WINEDEBUG
wine wineboot </dev/null >/dev/null 2>&1
exec wine "$@"
