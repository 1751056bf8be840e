#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# orvalis-cli find --all in the lab with DNS-SD: three units, each found by
# the echo broadcast and by DNS-SD, must come out as three rows, each naming
# both methods.
#   find_all_test.sh ORVALIS_CLI
set -euo pipefail
cli=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! "$root/scripts/lab" run --dns-sd --units 3 -- "$cli" find --all --window 2000 --json >"$out"; then
  echo "find --all failed" >&2
  cat "$out" >&2
  exit 1
fi
python3 - "$out" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
units = doc["units"]
addresses = [u["address"] for u in units]
assert addresses == ["10.77.1.1", "10.77.1.2", "10.77.1.3"], addresses
for u in units:
    assert u["methods"] == ["broadcast", "dns-sd"], u
    assert u["name"], u
    assert u["serial"].startswith("SIM-"), u
print("find --all: %d units, each by broadcast and DNS-SD" % len(units))
PY
