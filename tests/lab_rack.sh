#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# scripts/lab run --rack: the lab brings up the units and cards a rack file
# names, as unitsim --rack plays them, and gives the command a copy of the
# rack pointing at them (LXI_LAB_RACK).
#   1. the demo rack: its unit given by address plays there, the one found
#      by serial after it; orvalis-cli path connects through the copy and
#      through the rack file itself (its serial found by an echo search in
#      the lab), and the broadcast finds both units;
#   2. a rack whose unit is outside the lab's range plays there, reachable;
#   3. mistakes are one line on stderr and exit 1, before any namespace:
#      a rack the path engine refuses (FILE:LINE:COLUMN), no such file,
#      --rack with --units or --config, a unit at the lab's client address.
#
#   lab_rack.sh UNITSIM ORVALIS_CLI
# Needs root or unprivileged user namespaces (77 otherwise).
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 UNITSIM ORVALIS_CLI" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
export LXI_UNITSIM=$1
cli=$2
lab=$root/scripts/lab
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
if ! unshare --map-root-user --net true 2>/dev/null && [ "$(id -u)" -ne 0 ]; then
  echo "no namespaces here"
  exit 77
fi
export XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state

failures=0
# expect NAME WANTED GOT: one comparison, reported.
expect() {
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1:"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

# 1. The demo rack.
status=0
out=$("$lab" run --rack "$root/scripts/demo-rack.toml" -- bash -c '
  echo "units $LXI_LAB_UNITS from $LXI_LAB_FIRST_UNIT"
  grep -A2 "^\[units\]" "$LXI_LAB_RACK"
  "$0" path connect "$LXI_LAB_RACK" DMM_HI SCOPE
  "$0" path show "'"$root"'/scripts/demo-rack.toml"
  "$0" path clear "'"$root"'/scripts/demo-rack.toml"
  "$0" find --window 800 | cut -c1-20' "$cli" 2>"$work/err") || status=$?
expect "the demo rack: what the command sees" "units 2 from 10.77.1.1
[units]
bench = { address = \"10.77.1.1:9900\" }       # the session port is asked of the unit
rf    = { address = \"10.77.1.2:9900\" }          # found by an echo search
DMM_HI->BUS_A->MUX_COM->SCOPE
  mx/1 crosspoint 1,4
  rfsw/2 bit 1
FROM    TO     VIA
DMM_HI  SCOPE  BUS_A MUX_COM
cleared: no relay of the rack is closed
ADDRESS    PORT  MOD
10.77.1.1  9900  LXI
10.77.1.2  9900  LXI" "$out"
expect "the demo rack: exit status" 0 "$status"
expect "the demo rack: the lab's lines" 'lab: unit bench at 10.77.1.1:9900 (the rack'"'"'s address 10.77.1.1): mx 1.4 "40-520,SIM-mx,1.00", sw 1.3 "SIM,SIM-sw,1.00"
lab: unit rf at 10.77.1.2:9900 (the rack'"'"'s serial RF-2002): rfsw 2.2 "40-110,SIM-rfsw,1.00"' \
  "$(grep '^lab: unit ' "$work/err")"

# 2. A unit outside the lab's range, and one on a port of the rack's own.
cat >"$work/far.toml" <<'TOML'
[units]
far  = { address = "192.168.7.20" }
near = { address = "10.77.3.4:5025" }

[cards]
sw = { unit = "far", bus = 1, slot = 2, id = "40-110" }
mx = { unit = "near", bus = 2, slot = 1 }

[channels]
A = { card = "sw", sub = 1, switch = 1, pole = "a" }
B = { card = "sw", sub = 1, switch = 1, pole = "b" }
C = { card = "mx", sub = 1, row = 1 }
D = { card = "mx", sub = 1, column = 2 }
TOML
status=0
out=$("$lab" run --rack "$work/far.toml" -- bash -c '
  grep -A2 "^\[units\]" "$LXI_LAB_RACK"
  "$0" path connect "$LXI_LAB_RACK" A B
  "$0" path connect "$LXI_LAB_RACK" C D
  "$0" cards 192.168.7.20 10.77.3.4:5025 | grep -c "::INST"' "$cli" 2>"$work/err") || status=$?
expect "a unit outside the lab's range" '[units]
far  = { address = "192.168.7.20:9900" }
near = { address = "10.77.3.4:5025" }
A->B
  sw/1 bit 1
C->D
  mx/1 crosspoint 1,2
2' "$out"
expect "a unit outside the lab's range: exit status" 0 "$status"

# 3. Mistakes.
printf '[units]\nu = { address = "10.77.1.1" }\n[cards]\nc = { unit = "v", bus = 1, slot = 1 }\n' \
  >"$work/bad.toml"
cat >"$work/client.toml" <<'TOML'
[units]
u = { address = "10.77.0.1" }
[cards]
c = { unit = "u", bus = 1, slot = 1 }
[channels]
A = { card = "c", sub = 1, row = 1 }
TOML
mistake() {  # NAME STDERR-PATTERN ARGS...
  local name=$1 pattern=$2 rc=0
  shift 2
  "$lab" run "$@" -- true >"$work/out" 2>"$work/err" || rc=$?
  local lines
  lines=$(grep -vc '^lab: unitsim: ' "$work/err")
  if [ "$rc" = 1 ] && [ "$lines" = 1 ] && grep -Eq "$pattern" "$work/err"; then
    echo "ok   mistake: $name"
  else
    echo "FAIL mistake: $name: exit $rc, stderr:"
    sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
  fi
}
mistake "a rack the path engine refuses" \
  "^lab: --rack $work/bad.toml: $work/bad.toml:4:[0-9]+: .*\"v\"" --rack "$work/bad.toml"
mistake "no such rack" "^lab: --rack: no file '$work/none.toml'$" --rack "$work/none.toml"
mistake "--rack and --units" "^lab: --rack takes the units from the rack file: leave out --units and --config$" \
  --units 2 --rack "$root/scripts/demo-rack.toml"
mistake "a unit at the client's address" "^lab: --rack $work/client.toml: a unit at 10.77.0.1, the lab's client address$" \
  --rack "$work/client.toml"
exit $((failures > 0))
