#!/bin/sh
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Checks sarna.h's statuses against the engine's one list of them, the
# other way from the compile-time checks of rack/src/messages.cc (which
# find each status of the list in the header): the header defines
# SARNA_STATUS_<name> for exactly the list's statuses, each with its number
# in the list and its word in its comment, and SARNA_STATUS_COUNT as their
# number.
#   status_table_check.sh ROUTER_H SARNA_H
set -euf
list=$1 header=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "NAME NUMBER WORD", one a line, in the list's order.
sed -n 's/^ *X(k[A-Za-z0-9]*, \([A-Z0-9_]*\), "\([^"]*\)").*/\1 \2/p' "$list" |
  awk '{print $1, NR - 1, $2}' >"$tmp/list"
sed -n 's|^#define SARNA_STATUS_\([A-Z0-9_]*\) \([0-9]*\)u *\(/\*\*< "\([^"]*\)"\)\{0,1\}.*|\1 \2 \4|p' "$header" |
  sed 's/ $//' >"$tmp/header"

status=0
if [ ! -s "$tmp/list" ]; then
  echo "no status in the list of $list"
  exit 1
fi
count=$(wc -l <"$tmp/list" | tr -d ' ')
header_count=$(sed -n 's/^COUNT \([0-9]*\)$/\1/p' "$tmp/header")
if [ "$header_count" != "$count" ]; then
  echo "SARNA_STATUS_COUNT of $header is '${header_count}'; the list has $count statuses"
  status=1
fi
grep -v '^COUNT ' "$tmp/header" >"$tmp/statuses" || true
if ! diff -u "$tmp/list" "$tmp/statuses" >"$tmp/diff"; then
  echo "the statuses of $header (+) differ from the list of $list (-), as NAME NUMBER WORD:"
  tail -n +3 "$tmp/diff"
  status=1
fi
exit $status
