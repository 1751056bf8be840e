#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# readme_blocks.sh notices each kind of drift: the front page changed one
# way at a time, in a copy of the tree made of links to its entries, must
# fail with the line that names the drift.
#   readme_blocks_drift.sh ROOT CASE [BUILD]
# CASE: c-block, tree, unmarked, packages, card-count, or (with BUILD, in a
# lab) transcript.
set -euo pipefail
root=$(cd "$1" && pwd)
case_name=$2
build=${3:-}
check=$root/tests/examples/readme_blocks.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "$root"/*; do
  [ "$(basename "$entry")" = README.md ] || ln -s "$entry" "$work/"
done

# drifted SED_SCRIPT EXPECTED [--run BUILD]: the README changed by the sed
# script must make the check fail, saying EXPECTED.
drifted() {
  local script=$1 expected=$2 status=0
  shift 2
  sed "$script" "$root/README.md" >"$work/README.md"
  cmp -s "$root/README.md" "$work/README.md" && { echo "the change did not apply: $script"; exit 1; }
  "$check" "$@" "$work" README.md >"$work/out" 2>&1 || status=$?
  if [ "$status" = 0 ] || ! grep -qF -- "$expected" "$work/out"; then
    echo "not caught ($status), wanted: $expected"
    cat "$work/out"
    exit 1
  fi
  echo "caught: $(grep -F -- "$expected" "$work/out" | head -1)"
}

case "$case_name" in
  c-block) drifted 's/9900, 1000/5025, 1000/' "differs from the marked lines of examples/remote_call.c" ;;
  tree) drifted 's|build/demo|build/dev|' "names build/dev, which no preset or script makes" ;;
  # The mark of the install block taken away.
  unmarked) drifted '/^<!-- not run: a whole build of its own/d' \
    "a block of commands without a '<!-- run: ... -->' or '<!-- not run: REASON -->' line" ;;
  packages) drifted 's/`libsarna1`,//' "lists the Debian packages without \`libsarna1\`" ;;
  # Another count of card functions than the card table's rows.
  card-count) drifted 's/\([0-9][0-9]*\) card functions/1\1 card functions/' \
    "card functions; the card table has" ;;
  # The demo rack's path shown through another column.
  transcript) drifted 's|^  mx/1 crosspoint 1,4$|  mx/1 crosspoint 1,3|' \
    "fails (prints otherwise): orvalis-cli path connect scripts/demo-rack.toml DMM_HI SCOPE" \
    --run "$build" ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
