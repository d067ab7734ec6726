# A set of 40 files with awkward names, and what a program that reads them
# back through the table prints (tests/package/files/read.c):
#   make_file_set DIR [SKIP_PATTERN]   writes the files into DIR, leaving out
#                                      the names SKIP_PATTERN matches (a
#                                      build system that cannot name them)
#   file_set_reading DIR INPUT EXPECTED
#                                      the paths to look up into INPUT, what
#                                      the program prints for them into EXPECTED
file_set_names=(
  'plain.txt' 'with space.txt' 'quote"d' "apos'trophe" 'back\slash' '%s%n%d' 'hash#tag' 'dollar$HOME'
  'ünïcödé.txt' '日本語.bin' '-leading-dash' 'Case.txt' 'case.txt' 'CASE.txt' 'tab	inside' '??=trigraph??/??!'
  'star*' 'brace{}' 'paren()' '.hidden' 'empty' 'sub/dir/deep.bin' 'sub/x' 'ünï/ödé' 'a' 'a.' 'a-b' 'a_b' 'A'
  '~tilde' 'comma,here' 'back\\double' 'end space ' 'lt<gt>' 'pipe|bar' 'bang!' 'at@sign' '[bracket]' 'amp&'
  'more/-n'
)

make_file_set() {  # DIR [SKIP_PATTERN]
  local dir="$1" skip="${2:-}" size=0 name
  [ "${#file_set_names[@]}" = 40 ] || { echo "${#file_set_names[@]} names, not 40" >&2; return 1; }
  for name in "${file_set_names[@]}"; do
    size=$((size + 997))
    if [ -n "$skip" ] && [[ "$name" =~ $skip ]]; then continue; fi
    mkdir -p "$dir/$(dirname -- "$name")"
    if [ "$name" = empty ]; then : > "$dir/$name"; else head -c $((size % 3001)) /dev/urandom > "$dir/$name"; fi
  done
  head -c 4096 /dev/urandom > "$dir/plain.txt"
}

file_set_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# Each file in the byte order of its path, then each path looked up, and
# paths that are no file.
file_set_reading() {  # DIR INPUT EXPECTED
  local dir="$1" path
  (cd "$dir" && find . -type f -printf '%P\n' | LC_ALL=C sort) > "$2.paths"
  {
    while IFS= read -r path; do printf '%s %s\n' "$path" "$(file_set_hex "$dir/$path")"; done < "$2.paths"
    while IFS= read -r path; do printf '%s %s\n' "$path" "$(file_set_hex "$dir/$path")"; done < "$2.paths"
    printf 'nothere absent\nsub absent\nSUB/X absent\n'
  } > "$3"
  { cat "$2.paths"; printf 'nothere\nsub\nSUB/X\n'; } > "$2"
}
