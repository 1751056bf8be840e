#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The worked example of docs/simulator-and-lab.md, run from the top of the tree
# with unitsim and orvalis-cli on PATH (export PATH="$PWD/build/demo/cli:$PWD/build/demo/sim:$PATH").

set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ready() { for _ in $(seq 100); do grep -q '^unitsim ready' "$1" && return; sleep 0.1; done; cat "$1"; return 1; }

# The demo rack's units and cards on 127.0.1.1 and on, and a copy of the rack pointing there.
unitsim --rack scripts/demo-rack.toml --loopback --write-rack "$work/rack.toml" >"$work/units.txt" &
units=$!
ready "$work/units.txt" && cat "$work/units.txt"
grep -A2 '^\[units\]' "$work/rack.toml"
# A program written for the bench, unchanged, given the copy; its calls traced.
orvalis-cli --trace "$work/calls.jsonl" path connect "$work/rack.toml" DMM_HI SCOPE
kill $units && wait $units

# The trace played back: the same command gives the same output.
unitsim --replay "$work/calls.jsonl" --loopback >"$work/replay.txt" &
replay=$!
ready "$work/replay.txt"
orvalis-cli path connect "$work/rack.toml" DMM_HI SCOPE
kill $replay && wait $replay  # exits 3 when the program departed from the trace
tail -n 1 "$work/replay.txt"
