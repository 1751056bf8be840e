#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The DNS-SD lab: runs a test program against a real avahi-daemon.
#
#   dnssd_lab.sh TEST_PROGRAM [ARGS...]
#
# Everything runs inside new network, mount and PID namespaces made here
# (scripts/lab-namespaces): a
# bridge br0 (10.77.0.1/16) for the daemon to announce on, a private D-Bus
# system bus, a private /run/avahi-daemon (so the daemon's fixed pid file
# and socket are ours alone), and a resolver file that refuses unicast DNS
# at once, so that host-name look-ups of .local names through nss-mdns do
# not wait for an unreachable server. Simulated units announce "_lxi._tcp"
# services with avahi-publish-service and their addresses with
# avahi-publish-address. The daemon, the publishers and the bus are stopped
# on every path: the program's end, TERM, INT or HUP (a time-out's TERM
# stops the program and the lab at once), and SIGKILL of the whole tree
# (ctest's time-out), which ends the PID namespace and every process in it.
# Exits 77 (skipped) when the lab cannot be made here.
#
# The program may change the lab as it runs through the command named by
# TAVREN_DNSSD_LAB_CTL:
#   CTL publish TYPE PREFIX COUNT SUBNET [noaddress]
#       announces COUNT services "PREFIX 1".. of TYPE on hosts prefix1.local..
#       at 10.77.SUBNET.1.. (ports 6000+i, TXT "unit=i"); with noaddress the
#       hosts get no address, so the services never resolve
#   CTL remote TYPE PREFIX COUNT SUBNET
#       the same as publish, but announced by a second avahi-daemon in a
#       network namespace of its own ("units", 10.77.0.2 on a veth pair
#       joined to br0), so the lab's daemon learns them over the network
#       and keeps them only in its cache
#   CTL wait TYPE COUNT    waits until COUNT services of TYPE can be browsed
#   CTL restart            restarts the daemon, so that nothing is cached;
#                          the announcements made so far end with it
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 TEST_PROGRAM [ARGS...]" >&2; exit 2; }
# shellcheck source=../../../scripts/lab-namespaces
. "$(dirname "$0")/../../../scripts/lab-namespaces"

if [ "${TAVREN_DNSSD_LAB:-}" != inside ]; then
  for tool in avahi-daemon avahi-publish-service avahi-publish-address avahi-browse dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "dnssd lab: $tool is missing" >&2; exit 77; }
  done
  [ "$(id -u)" -eq 0 ] || { echo "dnssd lab: needs root for its namespaces" >&2; exit 77; }
  # Fifty publishers, two daemons and their clients: the soft limit raised
  # to what they need, or a skip where the hard limit is lower.
  hard=$(ulimit -Hn)
  if [ "$hard" != unlimited ] && [ "$hard" -lt 256 ]; then
    echo "dnssd lab: needs 256 descriptors and the hard limit is $hard (ulimit -Hn)" >&2
    exit 77
  fi
  soft=$(ulimit -Sn)
  if [ "$soft" != unlimited ] && [ "$soft" -lt 256 ]; then ulimit -Sn 256; fi
  status=0
  # The machine's /proc: the test's proof that its network namespace is not
  # the machine's compares it with process 1's.
  lab_namespaces_run --machine-proc env TAVREN_DNSSD_LAB=inside bash "$0" "$@" || status=$?
  exit "$status"
fi

# The private bus and daemon, as scripts/lab --dns-sd runs them.
# shellcheck source=../../../scripts/lab-dns-sd
. "$(dirname "$0")/../../../scripts/lab-dns-sd"

mount --make-rprivate /
lab=$(mktemp -d /tmp/tavren-dnssd-lab.XXXXXX)
# The lab's files go with the mount namespace, whatever ends the lab (only
# the empty folder is left when nothing could clean up).
mount -t tmpfs -o mode=0700 tmpfs "$lab"
pids=()
cleanup() {
  set +e
  lab_command_stop
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -f "$lab/pids" ] && xargs -r kill <"$lab/pids" 2>/dev/null
  lab_dns_sd_stop "$lab"
  # A daemon restarted by the control script runs detached.
  avahi-daemon -k 2>/dev/null
  for _ in $(seq 50); do avahi-daemon -c 2>/dev/null || break; sleep 0.1; done
  wait 2>/dev/null
  umount /etc/resolv.conf /run/avahi-daemon /run/netns "$lab" 2>/dev/null
  rm -rf "$lab"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

ip link set lo up
ip link add br0 type bridge
ip addr add 10.77.0.1/16 dev br0
# unit1.local's announced address is this host's too, so a test can connect
# to the unit by its .local name.
ip addr add 10.77.0.11/16 dev br0
ip link set br0 up
ip route add default dev br0

lab_dns_sd_resolver >"$lab/resolv.conf"
mount --bind "$lab/resolv.conf" /etc/resolv.conf
# The second daemon's namespace is named here, never on the machine.
mkdir -p /run/netns
mount -t tmpfs -o mode=0755 tmpfs /run/netns
lab_dns_sd_start "$lab"

cat >"$lab/ctl" <<'CTL'
#!/usr/bin/env bash
set -euo pipefail
lab=$(dirname "$0")
spawn() { setsid "$@" >/dev/null 2>&1 </dev/null & echo $! >>"$lab/pids"; }
browsed() { avahi-browse -tp "$1" 2>/dev/null | grep -c '^+' || true; }
case "$1" in
  publish)
    type=$2 prefix=$3 count=$4 subnet=$5 mode=${6:-}
    for i in $(seq "$count"); do
      host="${prefix,,}$i.local"
      [ "$mode" = noaddress ] || spawn avahi-publish-address -R "$host" "10.77.$subnet.$i"
      spawn avahi-publish-service -H "$host" "$prefix $i" "$type" $((6000 + i)) "unit=$i"
    done ;;
  remote)
    if [ ! -S "$lab/remote_bus_socket" ]; then
      ip netns add units
      ip link add veth0 type veth peer name veth1
      ip link set veth1 netns units
      ip link set veth0 master br0 up
      ip -n units link set lo up
      ip -n units addr add 10.77.0.2/16 dev veth1
      ip -n units link set veth1 up
      ip -n units route add default dev veth1
      sed "s|$lab/system_bus_socket|$lab/remote_bus_socket|" "$lab/bus.conf" >"$lab/remote_bus.conf"
      dbus-daemon --config-file="$lab/remote_bus.conf" --fork --print-pid >>"$lab/pids"
      sed 's/allow-interfaces=br0/allow-interfaces=veth1\nhost-name=units/' \
        "$lab/avahi.conf" >"$lab/remote_avahi.conf"
      # Its own /run/avahi-daemon, for the fixed pid file and socket.
      DBUS_SYSTEM_BUS_ADDRESS="unix:path=$lab/remote_bus_socket" spawn ip netns exec units \
        unshare -m bash -c "mount --make-rprivate / && mount -t tmpfs tmpfs /run/avahi-daemon &&
          exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f $lab/remote_avahi.conf"
      for _ in $(seq 50); do
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$lab/remote_bus_socket" avahi-browse -tp _none._tcp \
          >/dev/null 2>&1 && break
        sleep 0.1
      done
    fi
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$lab/remote_bus_socket" "$0" publish "${@:2}" ;;
  wait)
    for _ in $(seq 300); do [ "$(browsed "$2")" -ge "$3" ] && exit 0; sleep 0.2; done
    echo "dnssd lab: $3 services of $2 did not appear" >&2; exit 1 ;;
  restart)
    avahi-daemon -k
    for _ in $(seq 50); do avahi-daemon -c 2>/dev/null || break; sleep 0.1; done
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$lab/avahi.conf" -D ;;
  *) echo "usage: ctl publish|wait|restart ..." >&2; exit 2 ;;
esac
CTL
chmod +x "$lab/ctl"
export TAVREN_DNSSD_LAB_CTL="$lab/ctl"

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

lab_command_run "$@"
