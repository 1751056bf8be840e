#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Every C block of the READMEs and of docs/*.md shows an example program word
# for word, so the documentation cannot drift from code the suite builds and
# runs. A block is
# preceded by a line `<!-- example: PATH -->` (PATH from the repository's
# root); it must equal the lines of PATH between "/* README begin */" and
# "/* README end */" markers, each region dedented, regions joined by one
# empty line. A C block without such a line is an error.
#
#   readme_blocks.sh ROOT README...   (READMEs relative to ROOT)
set -euo pipefail

root=$1
shift
status=0

# Prints the marked regions of a source file, each dedented.
regions() {
  awk '
    /\/\* README end \*\// { inside = 0; flush(); next }
    inside { lines[++n] = $0; next }
    /\/\* README begin \*\// { inside = 1; n = 0 }
    function flush(   i, indent, m) {
      indent = 1000
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^ *$/) continue
        match(lines[i], /^ */)
        if (RLENGTH < indent) indent = RLENGTH
      }
      if (printed++) print ""
      for (i = 1; i <= n; i++) print substr(lines[i], indent + 1)
    }' "$1"
}

for readme in "$@"; do
  # Each C block as "PATH<TAB>first line", its lines in a file of its own.
  work=$(mktemp -d)
  awk -v dir="$work" '
    /^<!-- example: .* -->$/ { path = $3; next }
    /^```c$/ { block++; file = dir "/" block; print path > (dir "/" block ".path");
               inside = 1; line = NR; print line > (dir "/" block ".line"); path = ""; next }
    inside && /^```$/ { inside = 0; next }
    inside { print > file; next }
    { if ($0 !~ /^$/) path = "" }' "$root/$readme"
  for path_file in "$work"/*.path; do
    [ -e "$path_file" ] || continue
    block=${path_file%.path}
    path=$(cat "$path_file")
    line=$(cat "$block.line")
    if [ -z "$path" ]; then
      echo "$readme:$line: C block without a '<!-- example: PATH -->' line before it"
      status=1
    elif [ ! -f "$root/$path" ]; then
      echo "$readme:$line: $path does not exist"
      status=1
    elif ! diff -u <(regions "$root/$path") "$block" >"$work/diff"; then
      echo "$readme:$line: the block differs from the marked lines of $path:"
      cat "$work/diff"
      status=1
    else
      echo "$readme:$line: equals $path"
    fi
  done
  rm -rf "$work"
done
exit $status
