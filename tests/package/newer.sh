# Sourced by the package tests: touch_newer FILE... gives each FILE a
# modification time just past the newest file under $work, so that a build
# tool sees it changed however coarse the file system's clock, with no sleep.
touch_newer() {
  local newest
  newest="$(find "$work" -type f -printf '%T@\n' | sort -n | tail -n 1)"
  newest="$(python3 -c 'import sys; print("%.9f" % (float(sys.argv[1]) + 0.001))' "$newest")"
  touch -d "@$newest" "$@"
}
