#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# find --explain in the lab, one case per cause, each made the way it
# happens, in a private network of its own: the causes found must be
# exactly the case's, and the command must end within its search window
# and 2 s more.
#   explain_lab_test.sh ORVALIS_CLI CASE
# Needs LXI_UNITSIM (the lab's simulator); exits 77 where no private
# network can be made.
set -euo pipefail
cli=$1
case_name=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
lab="$root/scripts/lab"
# need_descriptors N: the soft limit raised to N, or a skip where the hard
# limit is lower (a sweep asks as many addresses at once as the limit
# leaves room for, less 64).
need_descriptors() {
  local hard soft
  hard=$(ulimit -Hn)
  if [ "$hard" != unlimited ] && [ "$hard" -lt "$1" ]; then
    echo "explain lab: needs $1 descriptors and the hard limit is $hard (ulimit -Hn)" >&2
    exit 77
  fi
  soft=$(ulimit -Sn)
  if [ "$soft" != unlimited ] && [ "$soft" -lt "$1" ]; then ulimit -Sn "$1"; fi
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export LXI_EXPLAIN_DIR=$dir LXI_EXPLAIN_CLI=$cli

# Runs the command line inside the current network, keeping its output,
# exit status and time in milliseconds under $dir.
cat >"$dir/run" <<'EOF'
#!/usr/bin/env bash
start=$(date +%s%N)
status=0
"$LXI_EXPLAIN_CLI" "$@" >"$LXI_EXPLAIN_DIR/out.json" 2>"$LXI_EXPLAIN_DIR/err.txt" || status=$?
echo "$status $((($(date +%s%N) - start) / 1000000))" >"$LXI_EXPLAIN_DIR/rc"
EOF
chmod +x "$dir/run"
run=$dir/run

# A second simulator for one unit at $1, without an echo responder: a unit
# that no broadcast of this machine's reaches. Waits for its ready line.
cat >"$dir/far-unit" <<'EOF'
#!/usr/bin/env bash
ip addr add "$1/32" dev lo
"$LXI_UNITSIM" --first-address "$1" --units 1 --udp-port 0 --session-port 9900 --echo-port 9901 \
  >"$LXI_EXPLAIN_DIR/far.log" 2>&1 &
echo $! >"$LXI_EXPLAIN_DIR/far.pid"
for _ in $(seq 1 100); do
  grep -q '^unitsim ready' "$LXI_EXPLAIN_DIR/far.log" && exit 0
  sleep 0.05
done
echo "the far unit did not come up: $(cat "$LXI_EXPLAIN_DIR/far.log")" >&2
exit 1
EOF
chmod +x "$dir/far-unit"

faults() {  # faults FAULT: 10.77.1.1 as usual, 10.77.1.2 with the echo fault
  cat >"$dir/units.json" <<EOF
{"udp_port": 9999, "units": [{"address": "10.77.1.1"},
  {"address": "10.77.1.2", "faults": {"echo": "$1"}}]}
EOF
  echo "$dir/units.json"
}

firewall='nft add table inet host && nft add chain inet host in "{ type filter hook input priority 0; }" &&
  nft add rule inet host in tcp dport 9999 drop'

window=1000
bound=$((window + 2000))
exit_status=0
case "$case_name" in
  no-broadcast-route)  # a namespace with a loopback alone
    userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
    unshare "${userns[@]}" --net -- bash -c 'ip link set lo up && "$0" find --explain --json --window '$window "$run" ||
      exit 77
    causes=no-broadcast-route addresses=- exit_status=1
    ;;
  other-subnet)  # a unit on no subnet of this machine's interfaces
    "$lab" run --units 1 -- bash -c '"$1" 10.88.1.1 && "$2" find --explain 10.88.1.1 --json --window '$window'
      kill "$(cat "$3/far.pid")"' _ "$dir/far-unit" "$run" "$dir"
    causes=other-subnet addresses=10.88.1.1
    ;;
  echo-refused)  # a host that answers, with no echo listener
    "$lab" run --units 1 -- bash -c 'ip addr add 10.77.2.1/16 dev br0 &&
      "$0" find --explain 10.77.2.1 --json --window '$window "$run"
    causes=echo-refused addresses=10.77.2.1
    ;;
  echo-refused-direct)  # the same, asked by direct echo
    "$lab" run --units 1 -- bash -c 'ip addr add 10.77.2.1/16 dev br0 &&
      "$0" find --direct 10.77.2.1 --explain --json' "$run"
    causes=echo-refused addresses=10.77.2.1 exit_status=1 bound=$((3000 + 2000))
    ;;
  echo-silent)  # the simulator's silent echo
    "$lab" run --config "$(faults silent)" -- "$run" find --explain 10.77.1.2 --json --window $window
    causes=echo-silent addresses=10.77.1.2
    ;;
  echo-silent-sweep)  # the same, by sweep
    need_descriptors 128
    "$lab" run --config "$(faults silent)" -- "$run" find --sweep 10.77.1.0/29 --explain 10.77.1.2 --json
    causes=echo-silent addresses=10.77.1.2 bound=$((1000 + 2000))
    ;;
  bad-identity)  # the simulator's malformed echo: its length field 9 too big
    "$lab" run --config "$(faults malformed)" -- "$run" find --explain 10.77.1.2 --json --window $window
    causes=bad-identity addresses=10.77.1.2
    ;;
  no-connect-back)  # a firewall rule dropping TCP to the client's port 9999
    "$lab" run --units 1 -- bash -c "$firewall"' && "$0" find --explain 10.77.1.1 --json --window '$window "$run"
    causes=no-connect-back addresses=10.77.1.1
    ;;
  no-connect-back-all)  # the same firewall; DNS-SD finds the unit, no address named
    "$lab" run --dns-sd --units 1 -- bash -c "$firewall"' && "$0" find --all --explain --json --window '$window "$run"
    causes=no-connect-back addresses=10.77.1.1 bound=$((2 * window + 2000))
    ;;
  no-dns-sd-daemon)  # nothing answers on the system bus: no daemon
    mkdir "$dir/no-bus"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus/system_bus_socket" AVAHI_COMPAT_NOWARN=1 \
      "$lab" run --units 1 -- "$run" find --dns-sd --explain --json --window $window
    causes=no-dns-sd-daemon addresses=- exit_status=1
    ;;
  no-mdns-lookup)  # a DNS-SD answer whose host name no resolver of this machine knows
    printf 'hosts: files dns\n' >"$dir/nsswitch.conf"
    window=2000 bound=$((2000 + 2000))
    "$lab" run --dns-sd --units 1 -- bash -c 'mount --bind "$1" /etc/nsswitch.conf &&
      "$2" find --dns-sd --explain --json --window 2000' _ "$dir/nsswitch.conf" "$run"
    causes=no-mdns-lookup addresses=-
    ;;
  no-mdns-lookup-slow-dns)  # the same where unicast DNS, asked instead, never answers
    printf 'hosts: files dns\n' >"$dir/nsswitch.conf"
    window=2000 bound=$((2000 + 2000))
    "$lab" run --dns-sd --units 1 -- bash -c 'ip neigh add 10.77.9.9 lladdr 02:00:00:00:00:99 dev br0 nud permanent &&
      echo "nameserver 10.77.9.9" >/etc/resolv.conf && mount --bind "$1" /etc/nsswitch.conf &&
      "$2" find --dns-sd --explain --json --window 2000' _ "$dir/nsswitch.conf" "$run"
    causes=no-mdns-lookup addresses=-
    ;;
  no-answer)  # a unit switched off: frames to it go out and nothing answers
    "$lab" run --units 1 -- bash -c 'ip neigh add 10.77.9.9 lladdr 02:00:00:00:00:99 dev br0 nud permanent &&
      "$0" find --explain 10.77.9.9 --json --window '$window "$run"
    causes=no-answer addresses=10.77.9.9
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

[ -s "$dir/rc" ] || { echo "the command did not run" >&2; exit 1; }
read -r status ms <"$dir/rc"
echo "$case_name: exit $status after $ms ms (bound $bound ms)"
if [ "$status" != "$exit_status" ]; then
  echo "exit status $status, not $exit_status" >&2
  cat "$dir/err.txt" "$dir/out.json" >&2
  exit 1
fi
if [ "$ms" -gt "$bound" ]; then
  echo "took $ms ms, beyond the search window and 2 s ($bound ms)" >&2
  exit 1
fi
python3 - "$dir/out.json" "$causes" "$addresses" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
want = sys.argv[2].split(",")
addresses = [None if a == "-" else a for a in sys.argv[3].split(",")]
findings = doc["findings"]
got = sorted(f["cause"] for f in findings)
assert got == sorted(want), "causes %s, not %s: %s" % (got, want, json.dumps(findings, indent=2))
assert sorted(map(str, (f["address"] for f in findings))) == sorted(map(str, addresses)), findings
for f in findings:
    assert set(f) == {"address", "interface", "cause", "text", "fix"}, f
    assert f["text"] and f["fix"], f
    print("%s (%s): %s; %s" % (f["cause"], f["address"], f["text"], f["fix"]))
PY
