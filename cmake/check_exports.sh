#!/bin/sh
# Compares the functions a shared library exports with the expected list.
#   check_exports.sh LIBRARY EXPECTED_LIST
# The loader's own _init and _fini are not part of the interface; no data or
# other symbol may be exported. Used for both shared libraries.
set -eu
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TW]$/ && $3 !~ /^_(init|fini)$/ {print $3}' | LC_ALL=C sort)
expected=$(LC_ALL=C sort "$2")
if [ "$actual" != "$expected" ]; then
  echo "exported functions differ from $2:"
  printf '%s\n' "$expected" >/tmp/expected_exports.$$
  printf '%s\n' "$actual" | diff /tmp/expected_exports.$$ - || true
  rm -f /tmp/expected_exports.$$
  exit 1
fi
# Nothing else may leave the library either: no data, no other symbols.
others=$(nm -D --defined-only "$1" | awk '$2 !~ /^[TW]$/ {print $3}' | grep -v -E '^(_edata|_end|__bss_start)$' || true)
if [ -n "$others" ]; then
  echo "unexpected exported symbols:"
  echo "$others"
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) functions exported, as expected"
