# Sourced by the package tests: make_show_project DIR SOURCE_DIR ASSET writes
# into DIR a C project whose program `show` prints, one a line in hex, the
# bytes of ASSET (relative to DIR), embedded with DECLARE CONST through the
# arrgen of SOURCE_DIR; show_matches BUILD FILE then checks the program's
# bytes against FILE.
make_show_project() {
  mkdir -p "$1"
  cat > "$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(show LANGUAGES C)
add_subdirectory("$2" arrgen)
add_executable(show main.c)
arrgen_embed(show blob "$3" DECLARE CONST)
CMAKE
  cat > "$1/main.c" <<'C'
#include <stdio.h>

#include "blob.h"

int main(void) {
    size_t i;
    for (i = 0; i < blob_SIZE; ++i) printf("%02x\n", blob[i]);
    return 0;
}
C
}

show_matches() {
  "$1/show" > "$1/shown.txt" || return 1
  od -An -v -tx1 "$2" | tr -s ' ' '\n' | sed '/^$/d' > "$1/expected.txt"
  cmp -s "$1/shown.txt" "$1/expected.txt"
}
