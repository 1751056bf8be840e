#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# --all in the lab with DNS-SD, three units. find --all: each unit found by
# the echo broadcast and by DNS-SD comes out as one row naming both methods.
# cards --all: every unit found is listed, in address order, each result
# holding its own unit's cards.
#   find_all_test.sh ORVALIS_CLI
set -euo pipefail
cli=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# One lab for both commands; each writes its document and its exit status.
"$root/scripts/lab" run --dns-sd --units 3 -- bash -c '
  "$1" find --all --window 2000 --json >"$2/find.json"; echo $? >"$2/find.rc"
  "$1" cards --all --window 2000 --jobs 2 --json >"$2/cards.json"; echo $? >"$2/cards.rc"
  "$1" find --dns-sd --window 2000 >"$2/dns-sd.txt"; echo $? >"$2/dns-sd.rc"
  "$1" find --direct simunit-1.local --json >"$2/named.json"; echo $? >"$2/named.rc"
  "$1" cards simunit-2.local --json >"$2/named-cards.json"; echo $? >"$2/named-cards.rc"
  start=$(date +%s%N)
  "$1" find --direct no-such-unit.local --timeout 1000 2>"$2/unresolved.err"
  echo "$? $((($(date +%s%N) - start) / 1000000))" >"$2/unresolved.rc"
' _ "$cli" "$dir" || {
  rc=$?
  echo "the lab failed ($rc)" >&2
  exit "$rc"
}
for step in find cards dns-sd named named-cards; do
  if [ "$(cat "$dir/$step.rc")" != 0 ]; then
    echo "$step --all failed" >&2
    cat "$dir/$step.json" >&2
    exit 1
  fi
done
# A name that does not resolve is said so, within the time-out (the
# daemon's own look-up goes on for about 6 s).
read -r status ms <"$dir/unresolved.rc"
if [ "$status" != 1 ] || [ "$(cat "$dir/unresolved.err")" != "orvalis-cli: cannot resolve no-such-unit.local" ] ||
   [ "$ms" -ge 3000 ]; then
  echo "find --direct no-such-unit.local: exit $status after $ms ms:" >&2
  cat "$dir/unresolved.err" >&2
  exit 1
fi
echo "find --direct no-such-unit.local: cannot resolve, after $ms ms"
python3 - "$dir/find.json" "$dir/cards.json" "$dir/dns-sd.txt" "$dir/named.json" \
  "$dir/named-cards.json" <<'PY'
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

cards = json.load(open(sys.argv[2]))
assert cards["command"] == "cards", cards
results = cards["results"]
assert [r["unit"] for r in results] == [a + ":9900" for a in addresses], results
for r, address in zip(results, addresses):
    assert r["ok"], r
    resources = [c["resource"] for c in r["cards"]]
    assert resources and all(x.startswith("TCPIP::%s::" % address) for x in resources), r
print("cards --all: %d units, each with its own cards" % len(results))

# find --dns-sd names each unit's host as --all does, without the DNS
# root's trailing dot.
rows = open(sys.argv[3]).read().splitlines()
assert rows[0].split()[:5] == ["ADDRESS", "PORT", "MODEL", "SERIAL", "HOSTNAME"], rows
hosts = [row.split("  ")[4].strip() for row in rows[1:]]
assert hosts == ["simunit-%d.local" % n for n in (1, 2, 3)], rows
print("find --dns-sd: host names %s" % ", ".join(hosts))

# Host names wherever an address is taken.
named = json.load(open(sys.argv[4]))
assert [u["address"] for u in named["units"]] == ["10.77.1.1"], named
named_cards = json.load(open(sys.argv[5]))
assert named_cards["unit"] == "10.77.1.2:9900" and named_cards["cards"], named_cards
print("find --direct and cards by host name: %s, %s" % (named["units"][0]["address"],
                                                         named_cards["unit"]))
PY
