#!/usr/bin/env bash
# The DNS-SD lab: runs a test program against a real avahi-daemon.
#
#   dnssd_lab.sh TEST_PROGRAM [ARGS...]
#
# Everything runs inside new network and mount namespaces made here: a
# bridge br0 (10.77.0.1/16) for the daemon to announce on, a private D-Bus
# system bus, a private /run/avahi-daemon (so the daemon's fixed pid file
# and socket are ours alone), and a resolver file that refuses unicast DNS
# at once, so that host-name look-ups of .local names through nss-mdns do
# not wait for an unreachable server. Simulated units announce "_lxi._tcp"
# services with avahi-publish-service and their addresses with
# avahi-publish-address. The daemon, the publishers and the bus are stopped
# on every path. Exits 77 (skipped) when the lab cannot be made here.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 TEST_PROGRAM [ARGS...]" >&2; exit 2; }

if [ "${TAVREN_DNSSD_LAB:-}" != inside ]; then
  for tool in avahi-daemon avahi-publish-service avahi-publish-address avahi-browse dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "dnssd lab: $tool is missing" >&2; exit 77; }
  done
  [ "$(id -u)" -eq 0 ] || { echo "dnssd lab: needs root for its namespaces" >&2; exit 77; }
  exec unshare --net --mount -- env TAVREN_DNSSD_LAB=inside bash "$0" "$@"
fi

# The private bus and daemon, as scripts/lab --dns-sd runs them.
# shellcheck source=../../../scripts/lab-dns-sd
. "$(dirname "$0")/../../../scripts/lab-dns-sd"

mount --make-rprivate /
lab=$(mktemp -d /tmp/tavren-dnssd-lab.XXXXXX)
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  lab_dns_sd_stop "$lab"
  wait 2>/dev/null
  umount /etc/resolv.conf /run/avahi-daemon 2>/dev/null
  rm -rf "$lab"
}
trap cleanup EXIT

ip link set lo up
ip link add br0 type bridge
ip addr add 10.77.0.1/16 dev br0
ip link set br0 up
ip route add default dev br0

lab_dns_sd_resolver >"$lab/resolv.conf"
mount --bind "$lab/resolv.conf" /etc/resolv.conf
lab_dns_sd_start "$lab"

# The simulated units: three that resolve, with their addresses, and one
# of another type whose host has no address, so it never resolves.
publish() { "$@" >/dev/null 2>&1 & pids+=($!); }
publish avahi-publish-address -R unit1.local 10.77.0.11
publish avahi-publish-address -R unit2.local 10.77.0.12
publish avahi-publish-address -R unit3.local 10.77.0.13
publish avahi-publish-service -H unit1.local "Unit One" _lxi._tcp 5025 "txtvers=1" "path=/a b"
publish avahi-publish-service -H unit2.local "Unit Two" _lxi._tcp 5026 "model=M9" \
  $'bytes=\xc3\xa9\x07'
publish avahi-publish-service -H unit3.local "Unit Three" _lxi._tcp 80
publish avahi-publish-service -H ghost.local "Ghost" _hislip._tcp 4880

# Wait until every announcement has passed its probing.
for _ in $(seq 100); do
  lxi=$(avahi-browse -tp _lxi._tcp 2>/dev/null | grep -c '^+' || true)
  ghost=$(avahi-browse -tp _hislip._tcp 2>/dev/null | grep -c '^+' || true)
  [ "$lxi" -ge 3 ] && [ "$ghost" -ge 1 ] && break
  sleep 0.2
done
[ "$lxi" -ge 3 ] && [ "$ghost" -ge 1 ] || { echo "dnssd lab: announcements did not appear" >&2; exit 1; }

"$@"
