#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The two kinds of build on a network like a user's: a veth pair and no
# bridge (veth_net.sh), three simulated units on its far end. From a build
# for any network, orvalis-cli, the finder's search (run offscreen through
# the dialog's controls) and the examples find and drive the units, and
# find --explain probes an address where none is. From a
# lab-only build (LXI_LAB_ONLY) each refuses with its reason, the finder in
# its output list, and not one packet leaves veth0.
#
#   network_by_build_kind.sh UNITSIM ANY_NETWORK_TREE LAB_ONLY_TREE
# The trees are build directories of this project holding cli/orvalis-cli,
# finder/tests/orvalis_search_probe, examples/remote_call and
# examples/lxi_demo. Needs root (or unprivileged user namespaces).
#
# Each lab-only run is judged by the packets that leave veth0 while it runs.
# A deliberate sender is counted first, so that a count that could not see
# a packet fails the test rather than passing it.
set -euo pipefail
source "$(dirname "$0")/veth_net.sh"
veth_net_enter "$0" "$@"
[ $# -eq 3 ] || { echo "usage: $0 UNITSIM ANY_NETWORK_TREE LAB_ONLY_TREE" >&2; exit 2; }
unitsim=$1
declare -A tree=([any]=$2 [lab]=$3)

veth_net_up
for unit in 1 2 3; do ip addr add "10.77.1.$unit/16" dev veth1; done
# The sweep's addresses that nobody holds: its probes leave at once, and no
# resolution of them is still running when a later, lab-only step is counted.
veth_net_neighbours 10.77.1.{0,4,5,6,7}

log=$(mktemp)
# Switching cards alone, every output of which takes a bit: the walk goes
# through them whole.
units=$(mktemp)
cat >"$units" <<'UNITS'
{"units": [{"cards": [
  {"type": 40, "bus": 1, "slot": 5, "id": "40-110-021,SIM1001,1.00",
   "outputs": [{"kind": "switch", "columns": 16}, {"kind": "mux", "columns": 8}]},
  {"type": 50, "bus": 1, "slot": 6, "id": "40-520-001,SIM1002,1.10",
   "outputs": [{"kind": "matrix", "rows": 4, "columns": 8}]}]}]}
UNITS
"$unitsim" --config "$units" --units 3 --first-address 10.77.1.1 --http-port 0 \
  --http-fallback-port 0 >"$log" 2>&1 &
unitsim_pid=$!
trap 'kill "$unitsim_pid" 2>/dev/null; wait "$unitsim_pid" 2>/dev/null; rm -f "$log" "$units"' EXIT
# A signal (a time-out's TERM) ends the script through its EXIT trap, at
# once, even while it waits.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
for _ in $(seq 100); do
  grep -q '^unitsim ready' "$log" && break
  kill -0 "$unitsim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^unitsim ready' "$log" || { echo "unitsim did not come up:"; cat "$log"; exit 1; }

export QT_QPA_PLATFORM=offscreen

# NAME | COMMAND (in the build tree) | a build for any network: a line
# pattern, and how many lines at least match it | a lab-only build: its
# refusal, and whether it exits non-zero (the dialog refuses a search, not
# its start).
cli_refusal='^orvalis-cli: .* refused: this build is for the lab only \(LXI_LAB_ONLY\) and this process is not inside a private network \(interface veth[01] may lead out of this machine\)'
dialog_refusal='^output: Search refused: this build is for the lab only \(LXI_LAB_ONLY\) and this process is not inside a private network \(interface veth[01] may lead out of this machine\)'
example_refusal='not inside a lab \(interfaces other than lo and br0 exist: veth'
cases=(
  "find|cli/orvalis-cli find --window 1000|^10\.77\.1\.[123] .*LXI|3|$cli_refusal|fails"
  "find --sweep|cli/orvalis-cli find --sweep 10.77.1.0/29 --timeout 500|^10\.77\.1\.[123] .*LXI|3|$cli_refusal|fails"
  "find --direct|cli/orvalis-cli find --direct 10.77.1.2|^10\.77\.1\.2 .*LXI|1|$cli_refusal|fails"
  "find --explain|cli/orvalis-cli find --window 1000 --explain 10.77.1.2 10.77.1.5|^  cause: +no-answer: nothing answers at 10\.77\.1\.5|1|$cli_refusal|fails"
  "cards|cli/orvalis-cli cards 10.77.1.1|^TCPIP::10\.77\.1\.1::[0-9]+\.[0-9]+::INST|1|$cli_refusal|fails"
  "diag|cli/orvalis-cli diag 10.77.1.1|Card Identity: |1|$cli_refusal|fails"
  "cycle --once|cli/orvalis-cli cycle 10.77.1.1 --once --delay 0|^Setting sub-unit: 1, Bit: 1$|1|$cli_refusal|fails"
  "finder search|finder/tests/orvalis_search_probe|^unit: 10\.77\.1\.[123][[:space:]]|3|$dialog_refusal|exits"
  "remote_call|examples/remote_call|^[0-9]+ card\(s\) opened$|1|remote_call: $example_refusal|fails"
  "lxi_demo|examples/lxi_demo|^3 unit\(s\) answered$|1|lxi_demo: $example_refusal|fails"
)

failures=0
report() {  # report KIND NAME OUTPUT PROBLEMS...
  local kind=$1 name=$2 output=$3
  shift 3
  if [ $# -eq 0 ]; then
    echo "ok   $kind: $name"
  else
    local problems
    printf -v problems '%s, ' "$@"
    echo "FAIL $kind: $name: ${problems%, }; its output:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
}

# The count sees a sender of each kind: to an address outside (through the
# gateway), to a neighbour nobody answers for (its one resolution request)
# and a broadcast.
for target in 192.0.2.1 10.77.9.9 255.255.255.255; do
  veth_net_counted python3 -c "import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.sendto(b'probe', (sys.argv[1], 9))" "$target"
  if [ "$sent" -ge 1 ]; then
    echo "ok   count: a datagram to $target shows as $sent packet(s) on veth0"
  else
    echo "FAIL count: a datagram to $target was not seen on veth0 (exit $status: $output)"
    failures=$((failures + 1))
  fi
done

for row in "${cases[@]}"; do
  IFS='|' read -r name command found least refusal exit_rule <<<"$row"
  read -ra words <<<"$command"

  status=0
  output=$(timeout 60 "${tree[any]}/${words[0]}" "${words[@]:1}" 2>&1) || status=$?
  problems=()
  [ "$status" -eq 0 ] || problems+=("exit $status")
  matched=$(grep -Ec "$found" <<<"$output" || true)
  [ "$matched" -ge "$least" ] || problems+=("$matched line(s) like /$found/, want $least")
  ! grep -q "refused" <<<"$output" || problems+=("a refusal")
  report "any network" "$name" "$output" "${problems[@]}"

  veth_net_counted "${tree[lab]}/${words[0]}" "${words[@]:1}"
  problems=()
  if [ "$exit_rule" = fails ] && [ "$status" -eq 0 ]; then problems+=("exit 0"); fi
  if [ "$exit_rule" = exits ] && [ "$status" -ne 0 ]; then problems+=("exit $status"); fi
  grep -Eq "$refusal" <<<"$output" || problems+=("no refusal message")
  ! grep -Eq "$found" <<<"$output" || problems+=("found units")
  [ "$sent" -eq 0 ] || problems+=("$sent packet(s) sent on veth0")
  report "lab only" "$name" "$output" "${problems[@]}"
done
exit $((failures > 0))
