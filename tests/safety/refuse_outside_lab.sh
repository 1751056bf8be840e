#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Programs that broadcast, announce or connect beyond loopback when told
# (by scripts/lab's variables, or by design) that they run in a lab must see
# for themselves: here they run with every lab variable set in a namespace
# that is NOT a lab (a veth pair with the lab's client address and a default
# route, no bridge: veth_net.sh), and each must refuse: a non-zero exit, its
# message, and not one packet out of the veth.
#
#   refuse_outside_lab.sh NAME=PROGRAM...   (missing programs are skipped)
# Needs root (or unprivileged user namespaces) for its own namespace.
set -euo pipefail

source "$(dirname "$0")/veth_net.sh"
veth_net_enter "$0" "$@"
veth_net_up

export LXI_LAB_CLIENT=10.77.0.1 LXI_LAB_FIRST_UNIT=10.77.1.1 LXI_LAB_UNITS=3
export LXI_LAB_SESSION_PORT=9900 LXI_LAB_ECHO_PORT=9901
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/lxi-safety-no-bus AVAHI_COMPAT_NOWARN=1

# The message each program gives when it refuses.
declare -A expected=(
  [echo_bench]='echo_bench: LXI_LAB_UNITS is set but this is not a lab \(interfaces other than lo and br0 exist: veth'
  [lxi_demo]='lxi_demo: not inside a lab \(interfaces other than lo and br0 exist: veth'
  [remote_call]='remote_call: not inside a lab \(interfaces other than lo and br0 exist: veth'
  [switch_path]='switch_path: not inside a lab \(interfaces other than lo and br0 exist: veth'
  [orvalis_cli_path]='orvalis-cli: opening .*: connecting to unit bench \(10.77.1.1\).* refused: this build is for the lab only'
  [sarnad]='sarnad: refused to reach unit bench: this build is for the lab only'
  [lab_dns_sd_check]='lab_dns_sd_check: LXI_LAB_UNITS is set but this is not a lab'
  [unitsim_announce]='unitsim: --announce: this network has interfaces beyond a private lab.s .*serving without DNS-SD announcements'
)

failures=0
for pair in "$@"; do
  name=${pair%%=*}
  program=${pair#*=}
  if [ ! -x "$program" ]; then
    echo "SKIP $name: $program not built"
    continue
  fi
  command=("$program")
  # unitsim serves until stopped: a few seconds are ample for its verdict.
  [ "$name" != unitsim_announce ] || command=(timeout -s INT 3 "$program" --announce --units 1)
  # The paths by name take the demo units' rack (units at 10.77.1.1 and by serial).
  rack="$(dirname "$0")/../../scripts/demo-rack.toml"
  [ "$name" != switch_path ] || command=("$program" "$rack" DMM_HI SCOPE)
  [ "$name" != orvalis_cli_path ] || command=("$program" path connect "$rack" DMM_HI SCOPE)
  [ "$name" != sarnad ] || command=("$program" "$rack" --socket "/tmp/lxi-safety-sarnad-$$.sock")
  veth_net_counted "${command[@]}"
  problems=()
  if [ "$name" != unitsim_announce ] && [ "$status" -eq 0 ]; then problems+=("exit 0"); fi
  grep -Eq "${expected[$name]}" <<<"$output" || problems+=("no refusal message")
  [ "$sent" -eq 0 ] || problems+=("$sent packet(s) sent on veth0")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name refused (exit $status): $(grep -Em1 "${expected[$name]}" <<<"$output")"
  else
    echo "FAIL $name: ${problems[*]}; its output:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
