# Sourced by the package tests. install_copy BUILD_DIR PREFIX installs the
# build's files into PREFIX as `cmake --install BUILD_DIR --prefix PREFIX`
# does, but leaves BUILD_DIR's install_manifest.txt alone: that one is the
# user's own record of where `cmake --install` put the tool, the one thing
# that can take an install out again (and tests run side by side). The
# manifest of the copy goes into PREFIX.
install_copy() {
  local build="$1" prefix="$2" script="$2.install.cmake"
  mkdir -p "$prefix"
  sed 's|^file(WRITE ".*/${CMAKE_INSTALL_MANIFEST}"$|file(WRITE "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANIFEST}"|' \
    "$build/cmake_install.cmake" > "$script"
  grep -q '^file(WRITE "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANIFEST}"$' "$script" || {
    echo "FAIL: $build/cmake_install.cmake writes its manifest in a way install_copy does not know"
    exit 1
  }
  cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$script" > /dev/null
}
