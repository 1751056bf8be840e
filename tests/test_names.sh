#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Every parameterised GoogleTest case of the tree reads as words in ctest's
# listing, its name and its parameter ("GetParam() = unknown_card at 7:14"),
# never as the bytes of a case struct that has no PrintTo ("GetParam() =
# 80-byte object <50-82 ...>"), which is also how its failures would read.
#
#   test_names.sh CTEST BUILD_TREE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 CTEST BUILD_TREE" >&2; exit 2; }
listing=$("$1" --test-dir "$2" -N)
cases=$(grep -c 'GetParam() = ' <<<"$listing" || true)
bytes=$(grep -E 'GetParam\(\) = [0-9]+-byte object' <<<"$listing" || true)
if [ -n "$bytes" ]; then
  echo "parameterised cases whose parameter prints as bytes (give the case struct a PrintTo,"
  echo "and the suite a name generator where its names are the parameter's):"
  sed -E 's/^ *Test +#[0-9]+: //; s/ +# GetParam.*//' <<<"$bytes"
  exit 1
fi
[ "$cases" -gt 0 ] || { echo "no parameterised case in the listing of $2"; exit 1; }
echo "$cases parameterised cases, each read as words"
