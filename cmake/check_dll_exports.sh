#!/bin/sh
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Compares the functions a DLL exports with the expected list (the same list
# the ELF check reads; a NAME@NODE entry counts as NAME, PE having no symbol
# versions). Nothing else may leave the DLL.
#   check_dll_exports.sh DLL EXPECTED_LIST
set -eu
dll=$1 list=$2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
# The export table's name rows: "[ordinal] name" after "[Ordinal/Name Pointer] Table".
actual=$("$objdump" -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[ *[0-9]+\]/ {print $NF; next} on && !/^\t/ {on = 0}' |
  LC_ALL=C sort)
expected=$(awk 'NF {sub(/@.*/, "", $1); print $1}' "$list" | LC_ALL=C sort)
if [ -z "$actual" ]; then
  echo "no export table read from $dll"
  exit 1
fi
if [ "$actual" != "$expected" ]; then
  echo "exported functions of $dll differ from $list:"
  printf '%s\n' "$expected" >"${TMPDIR:-/tmp}/expected_exports.$$"
  printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/expected_exports.$$" - || true
  rm -f "${TMPDIR:-/tmp}/expected_exports.$$"
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) functions exported, as expected"
