#!/bin/sh
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Compares the functions a shared library exports, with their symbol
# versions, with the expected list.
#   check_exports.sh LIBRARY EXPECTED_LIST VERSION_NODE
# A name in the list stands for NAME@@VERSION_NODE (the first release's node);
# a function added by a later release is listed as NAME@@ITS_NODE. The
# loader's own _init and _fini are not part of the interface; no data or
# other symbol may be exported. Used for both shared libraries.
set -eu
library=$1 list=$2 node=$3
actual=$(nm -D --defined-only --with-symbol-versions "$library" |
  awk '$2 ~ /^[TW]$/ && $3 !~ /^_(init|fini)$/ {print $3}' | LC_ALL=C sort)
expected=$(awk -v node="$node" 'NF {print ($1 ~ /@/) ? $1 : $1 "@@" node}' "$list" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "exported functions differ from $list (versioned):"
  printf '%s\n' "$expected" >/tmp/expected_exports.$$
  printf '%s\n' "$actual" | diff /tmp/expected_exports.$$ - || true
  rm -f /tmp/expected_exports.$$
  exit 1
fi
# Nothing else may leave the library either: no data, no other symbols. The
# version nodes themselves appear as absolute symbols named after the node.
nodes=$(printf '%s\n' "$expected" | sed 's/.*@//' | sort -u)
others=$(nm -D --defined-only "$library" | awk '$2 !~ /^[TW]$/ {print $2, $3}' |
  grep -v -E '^. (_edata|_end|__bss_start)$' |
  while read -r type name; do
    if [ "$type" = A ] && printf '%s\n' "$nodes" | grep -qx "$name"; then continue; fi
    echo "$name"
  done)
if [ -n "$others" ]; then
  echo "unexpected exported symbols:"
  echo "$others"
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) functions exported under $(echo $nodes), as expected"
