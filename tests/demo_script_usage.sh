#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# scripts/demo's answers before it does anything: --help is the usage on
# stdout and exit 0; an unknown argument is named on stderr with the usage,
# exit 2, nothing on stdout.
set -uo pipefail
demo="$(cd "$(dirname "$0")/.." && pwd)/scripts/demo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

"$demo" --help >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] || ! grep -q '^  scripts/demo --gui' "$work/out" || [ -s "$work/err" ]; then
  echo "--help: exit $status, stdout:"; cat "$work/out"; echo "stderr:"; cat "$work/err"
  failures=1
fi

"$demo" --frobnicate >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 2 ] || [ -s "$work/out" ] ||
   [ "$(head -1 "$work/err")" != 'demo: unknown argument "--frobnicate"' ] ||
   ! grep -q '^  scripts/demo --help' "$work/err"; then
  echo "--frobnicate: exit $status, stdout:"; cat "$work/out"; echo "stderr:"; cat "$work/err"
  failures=1
fi
exit $failures
