#!/bin/sh
# lld-link for the MSVC-mode build: a manifest among the inputs (a source of
# the target, which CMake hands to the link) is embedded into the program by
# lld-link itself. CMake's way, `mt /outputresource`, is one that llvm-mt
# lacks.
#   lld-link.sh LLD_LINK ARGUMENTS...
linker="$1"
shift
embed=
for arg do
  shift
  case "$arg" in
    *.manifest) set -- "$@" "/manifestinput:$arg"; embed=1 ;;
    *) set -- "$@" "$arg" ;;
  esac
done
[ -n "$embed" ] && set -- "$@" /manifest:embed
exec "$linker" "$@"
