#!/bin/sh
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Checks the card part of the card library's interface against the one card
# table, so that a row added there and forgotten elsewhere fails here:
#   card_table_check.sh CARD_FUNCTIONS_DEF KORVA_H KORVA_EXPORTS KORVA_MAP
# - every row of the table is a KORVA_ function declared in korva.h and
#   listed in the exports list (korva_exports checks the list against the
#   built library);
# - the exports list and korva.h name the same functions: the card functions
#   of the table and the frame functions, nothing else;
# - every export is global under the symbol map's patterns.
set -euf
table=$1 header=$2 exports=$3 map=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sed -n 's/^KORVA_CARD_FUNCTION(\([A-Za-z0-9_]*\),.*/KORVA_\1/p' "$table" | LC_ALL=C sort >"$tmp/table"
# Comments out of the header first: the prototypes alone.
sed 's|/\*.*\*/||' "$header" | tr '\n' ' ' |
  grep -o 'KORVA_API[[:space:]]*uint32_t[[:space:]]*KORVA_[A-Za-z0-9_]*' |
  sed 's/.*[[:space:]]//' | LC_ALL=C sort >"$tmp/header"
awk 'NF {sub(/@.*/, "", $1); print $1}' "$exports" | LC_ALL=C sort >"$tmp/exports"

status=0
if [ ! -s "$tmp/table" ]; then
  echo "no KORVA_CARD_FUNCTION row in $table"
  exit 1
fi
if [ -n "$(LC_ALL=C sort "$tmp/table" | uniq -d)" ]; then
  echo "rows named twice in $table:"
  LC_ALL=C sort "$tmp/table" | uniq -d
  status=1
fi
missing=$(LC_ALL=C comm -23 "$tmp/table" "$tmp/header")
if [ -n "$missing" ]; then
  echo "card functions of the table not declared in $header:"
  echo "$missing"
  status=1
fi
missing=$(LC_ALL=C comm -23 "$tmp/table" "$tmp/exports")
if [ -n "$missing" ]; then
  echo "card functions of the table missing from $exports:"
  echo "$missing"
  status=1
fi
if ! LC_ALL=C cmp -s "$tmp/header" "$tmp/exports"; then
  echo "$exports and the functions of $header differ:"
  diff "$tmp/header" "$tmp/exports" || true
  status=1
fi

# The map's global patterns: the entries between "global:" and "local:".
patterns=$(sed 's|/\*.*\*/||' "$map" | tr '\n' ' ' |
  sed -n 's/.*global:\(.*\)local:.*/\1/p' | tr ';' '\n' | tr -d ' \t')
while read -r name; do
  covered=no
  for pattern in $patterns; do
    # shellcheck disable=SC2254
    case $name in $pattern) covered=yes ;; esac
  done
  if [ "$covered" = no ]; then
    echo "$name is not global under $map"
    status=1
  fi
done <"$tmp/exports"

if [ "$status" = 0 ]; then
  echo "$(wc -l <"$tmp/table") card functions of the table are declared, listed and exported;" \
    "$(LC_ALL=C comm -13 "$tmp/table" "$tmp/exports" | wc -l) frame functions beside them"
fi
exit "$status"
