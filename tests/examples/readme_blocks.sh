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
# Every build tree a README names (build/NAME) must be one that a preset or
# a script makes: a reader has no other way to get it.
#
# Every count of card functions a README gives ("the 61 card functions")
# must be the card table's (the rows of protocol/include/lxi/card_functions.def),
# so a row added there fails here until the prose follows.
#
# With --run BUILD, the commands are run instead: each line of a block
# preceded by `<!-- run: exits 0 -->` must exit 0 (within 300 s), each line
# of one preceded by `<!-- run: keeps running -->` (a program that waits for
# its user) must still run after 8 s, when it is stopped. They run from
# ROOT, as a reader runs them, with build/demo standing for BUILD (the tree
# under test); a comment after "  #" is left out.
#
#   readme_blocks.sh [--run BUILD] ROOT README...   (READMEs relative to ROOT)
set -euo pipefail

build=
if [ "${1:-}" = --run ]; then
  build=$(cd "$2" && pwd)
  shift 2
fi
root=$1
shift
status=0

# The trees the presets and the scripts make.
known_trees=$(cat "$root/CMakePresets.json" "$root"/scripts/* 2>/dev/null |
  grep -oE 'build/[A-Za-z0-9_-]+' | sort -u || true)

# Runs the command blocks of one README.
run_commands() {
  local readme=$1 work line command rc mode
  work=$(mktemp -d)
  awk -v dir="$work" '
    /^<!-- run: exits 0 -->$/ { mode = "exits"; next }
    /^<!-- run: keeps running -->$/ { mode = "keeps"; next }
    /^```/ && !inside { inside = 1; if (mode != "") { block++; print mode > (dir "/" block ".mode") } next }
    inside && /^```$/ { inside = 0; mode = ""; next }
    inside && mode != "" { print > (dir "/" block ".lines"); next }
    { if ($0 !~ /^$/) mode = "" }' "$root/$readme"
  for mode_file in "$work"/*.mode; do
    [ -e "$mode_file" ] || continue
    mode=$(cat "$mode_file")
    while IFS= read -r line; do
      command=${line%%  #*}
      [ -n "${command// /}" ] || continue
      command=${command//build\/demo/$build}
      rc=0
      if [ "$mode" = exits ]; then
        (cd "$root" && timeout -k 10 300 bash -c "$command") >"$work/output" 2>&1 || rc=$?
      else
        (cd "$root" && timeout -k 10 8 bash -c "$command") >"$work/output" 2>&1 || rc=$?
        # Stopped by the time-out: it was still running.
        if [ "$rc" = 124 ]; then rc=0; elif [ "$rc" = 0 ]; then rc="ended by itself"; fi
      fi
      if [ "$rc" = 0 ]; then
        echo "$readme: runs: $line"
      else
        echo "$readme: fails ($rc): $line"
        sed 's/^/    /' "$work/output"
        status=1
      fi
    done <"${mode_file%.mode}.lines"
  done
  rm -rf "$work"
}

if [ -n "$build" ]; then
  for readme in "$@"; do run_commands "$readme"; done
  exit $status
fi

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

# The card table's rows, when the tree has the table.
card_table=$root/protocol/include/lxi/card_functions.def
card_functions=
if [ -f "$card_table" ]; then card_functions=$(grep -c '^KORVA_CARD_FUNCTION(' "$card_table"); fi

for readme in "$@"; do
  if [ -n "$card_functions" ]; then
    for count in $(grep -ohE '\b[0-9]+ card functions' "$root/$readme" | grep -oE '^[0-9]+' | sort -u); do
      if [ "$count" != "$card_functions" ]; then
        echo "$readme: says $count card functions; the card table has $card_functions"
        status=1
      fi
    done
  fi
  for tree in $(grep -ohE 'build/[A-Za-z0-9_-]+' "$root/$readme" | sort -u); do
    if ! grep -qxF "$tree" <<<"$known_trees"; then
      echo "$readme: names $tree, which no preset or script makes"
      status=1
    fi
  done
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
