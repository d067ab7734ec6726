#!/bin/sh
# Runs a Windows program under Wine without Wine's own diagnostics on
# standard error: the crosscompiling emulator of the MinGW-w64 toolchain.
WINEDEBUG="${WINEDEBUG:--all}"
export WINEDEBUG
exec wine "$@"
