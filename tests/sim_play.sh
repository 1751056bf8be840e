#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# A program written for the bench, run against unitsim on loopback, with
# no root and no namespace of its own:
#   0. docs/simulator-and-lab.md shows the worked example the suite runs;
#   1. unitsim --rack plays the demo rack and writes a copy pointing at its
#      units; orvalis-cli path runs against the copy as it runs in the lab;
#   2. a trace of orvalis-cli recorded against simulated units is replayed
#      by unitsim --replay: the same command gives the same output and the
#      replay says every call came; another command departs, and unitsim
#      names the first call that differs (found here by comparing that
#      command's own trace against the first) and what came.
#
#   sim_play.sh UNITSIM ORVALIS_CLI ROOT
set -euo pipefail

unitsim=$1
cli=$2
root=$3
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# A signal (a time-out's TERM) ends the script through its EXIT trap, at
# once, even while it waits.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
# The relays' wear ledgers of the simulated cards stay in the test's folder.
export XDG_STATE_HOME="$work/state"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts unitsim with the arguments (as the user `as` says, when set); its
# output goes to $work/$name.out.
as=()
start() {
  local name=$1
  shift
  "${as[@]}" "$unitsim" "$@" >"$work/$name.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q '^unitsim ready' "$work/$name.out" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name.out" >&2
  fail "unitsim $* did not come up"
}

# Stops it with SIGTERM; sets `stopped` to its exit status.
stop() {
  stopped=0
  kill -TERM "$pid"
  wait "$pid" || stopped=$?
  pid=
}

# --- 0. The worked example of docs/simulator-and-lab.md is shown there word
# for word (the test readme_commands.simulator-and-lab runs it) ---
diff <(sed '1,/^set -euo pipefail$/d' "$root/sim/examples/rack_on_loopback.sh") \
  <(awk '/^```bash$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
    "$root/docs/simulator-and-lab.md") ||
  fail "docs/simulator-and-lab.md does not show sim/examples/rack_on_loopback.sh as it is"

# --- 1. The demo rack on loopback ---
start rack --rack "$root/scripts/demo-rack.toml" --loopback --first-address 127.0.68.1 \
  --write-rack "$work/sim-rack.toml"
grep -q '^bench = { address = "127.0.68.1:9900" }' "$work/sim-rack.toml" ||
  fail "the copy does not point bench at 127.0.68.1:9900: $(cat "$work/sim-rack.toml")"
grep -q '^rf    = { address = "127.0.68.2:9900" }' "$work/sim-rack.toml" ||
  fail "the copy does not point rf at 127.0.68.2:9900"
"$cli" path connect "$work/sim-rack.toml" DMM_HI SCOPE >"$work/connect.txt"
printf '%s\n' 'DMM_HI->BUS_A->MUX_COM->SCOPE' '  mx/1 crosspoint 1,4' '  rfsw/2 bit 1' |
  diff - "$work/connect.txt" || fail "path connect against the simulated rack"
status=0
"$cli" path connect "$work/sim-rack.toml" GEN ANALYZER 2>"$work/refused.txt" || status=$?
[ "$status" = 1 ] && grep -q 'connect GEN ANALYZER: excluded' "$work/refused.txt" ||
  fail "the exclusion of SCOPE and ANALYZER was not kept ($status): $(cat "$work/refused.txt")"
[ "$("$cli" --json path show "$work/sim-rack.toml")" = \
  '{"paths":[{"from":"DMM_HI","to":"SCOPE","via":["BUS_A","MUX_COM"]}],"stray":[]}' ] ||
  fail "path show against the simulated rack"
stop
[ "$stopped" = 0 ] || fail "unitsim --rack did not stop cleanly"
echo "ok: the demo rack, played on loopback, switched by orvalis-cli path through its copy"

# --- 1b. The same without root, where this test may drop it: an
# unprivileged unitsim and orvalis-cli (which may open no ICMP socket in
# a namespace whose ping group range holds no group) ---
plain=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home" XDG_CACHE_HOME="$work/home" XDG_STATE_HOME="$work/home")
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && "${plain[@]}" true 2>/dev/null; then
  mkdir -p "$work/home" "$work/plain"
  chmod 777 "$work/home" "$work/plain"
  chmod 755 "$work"
  as=("${plain[@]}")
  start plain --rack "$root/scripts/demo-rack.toml" --loopback --first-address 127.0.70.1 \
    --write-rack "$work/plain/sim-rack.toml"
  as=()
  grep -q 'http port 8080' "$work/plain.out" || fail "an unprivileged unitsim bound port 80"
  "${plain[@]}" "$cli" path connect "$work/plain/sim-rack.toml" DMM_HI SCOPE >"$work/plain.txt"
  diff "$work/connect.txt" "$work/plain.txt" || fail "path connect without root"
  stop
  [ "$stopped" = 0 ] || fail "the unprivileged unitsim did not stop cleanly"
  echo "ok: the same without root"
else
  echo "skipped: without root (this test runs unprivileged already, or may not become nobody)"
fi

# --- 2. A trace replayed ---
start units --config "$root/scripts/demo-units.json" --loopback --first-address 127.0.69.1
"$cli" --trace "$work/cards.jsonl" cards 127.0.69.1 127.0.69.2 >"$work/cards.txt"
"$cli" --trace "$work/diag.jsonl" diag 127.0.69.1 >/dev/null
stop
[ "$stopped" = 0 ] || fail "unitsim did not stop cleanly"

start replay --replay "$work/cards.jsonl" --loopback --first-address 127.0.69.1
"$cli" cards 127.0.69.1 127.0.69.2 >"$work/replayed.txt"
diff "$work/cards.txt" "$work/replayed.txt" || fail "the replayed command's output differs"
stop
[ "$stopped" = 0 ] || fail "a faithful replay did not exit 0: $(cat "$work/replay.out")"
calls=$(grep -c '"op":"call"' "$work/cards.jsonl")
grep -qx "unitsim replay: $calls of $calls calls came as traced" "$work/replay.out" ||
  fail "the replay's summary: $(cat "$work/replay.out")"
echo "ok: the replay gave orvalis-cli cards the same output ($calls calls)"

# The first call of unit 127.0.69.1's session in diag's trace that is not
# the same call in cards' trace, by its place in cards' trace.
expected=$(/usr/bin/python3 - "$work/cards.jsonl" "$work/diag.jsonl" <<'EOF'
import json, sys
def calls(path):
    records = [json.loads(line) for line in open(path) if line.strip()]
    return [r for r in records if r["op"] == "call"]
cards, diag = calls(sys.argv[1]), calls(sys.argv[2])
mine = [(i + 1, r) for i, r in enumerate(cards) if r["unit"] == "127.0.69.1"]
for (index, traced), came in zip(mine, [r for r in diag if r["unit"] == "127.0.69.1"]):
    if (traced["function"], traced["args"]) != (came["function"], came["args"]):
        print(f"call {index} of {len(cards)}|{traced['name']} {json.dumps(traced['args'], separators=(',', ':'))}"
              f"|{came['name']} {json.dumps(came['args'], separators=(',', ':'))}")
        break
EOF
)
[ -n "$expected" ] || fail "diag's calls do not differ from cards'"
IFS='|' read -r at traced came <<<"$expected"

start departed --replay "$work/cards.jsonl" --loopback --first-address 127.0.69.1
# (diag reports a failed call in its listing and goes on.)
"$cli" --trace "$work/departed.jsonl" diag 127.0.69.1 >"$work/diag.txt" 2>&1 || true
stop
[ "$stopped" = 3 ] || fail "a replay that departed did not exit 3"
grep -q "^unitsim replay: the program departs from the trace at $at (" "$work/departed.out" ||
  fail "the departure is not said at $at: $(cat "$work/departed.out")"
grep -qxF "  the trace expected: $traced" "$work/departed.out" ||
  fail "the departure does not name what the trace expected ($traced)"
grep -qxF "  came:               $came" "$work/departed.out" ||
  fail "the departure does not name what came ($came)"
# From there on the program got errors: its own trace shows them.
/usr/bin/python3 - "$work/departed.jsonl" "$came" <<'EOF' || fail "diag's calls after the departure did not fail"
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1]) if '"op":"call"' in line]
named = [f"{c['name']} {json.dumps(c['args'], separators=(',', ':'))}" for c in calls]
first = named.index(sys.argv[2])
assert all(c["status"] == 0 for c in calls[:first]), calls[:first]
assert all(c["status"] == 0x101C for c in calls[first:]), calls[first:]
EOF
echo "ok: diag against the trace of cards departs at $at: $traced, came $came"
