# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Sourced by the safety tests: the network a machine with a network card
# shows a program, made in a network namespace of the test's own. veth0
# holds the client's address (the lab's, 10.77.0.1/16) and the default
# route; its peer veth1 is up in the same namespace, where a test may put
# units' addresses; there is no bridge. The lab's checks therefore see an
# interface that may lead out of the machine, while nothing sent can leave
# the namespace.
#
#   source veth_net.sh
#   veth_net_enter "$0" "$@"   # runs the script again inside its namespace
#   veth_net_up                 # then makes the interfaces
# Needs root (or unprivileged user namespaces).

veth_net_enter() {
  [ "${LXI_VETH_NET_INSIDE:-}" != 1 ] || return 0
  local userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  exec unshare "${userns[@]}" --net -- env LXI_VETH_NET_INSIDE=1 bash "$@"
}

veth_net_up() {
  # IPv6 off first, so that no router or neighbour solicitation moves the
  # packet counter on its own.
  sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip link set lo up
  ip link add veth0 type veth peer name veth1
  ip addr add 10.77.0.1/16 dev veth0
  ip link set veth1 up
  ip link set veth0 up
  sysctl -qw net.ipv4.neigh.veth0.mcast_solicit=1 net.ipv4.neigh.veth0.ucast_solicit=0 \
    net.ipv4.neigh.veth0.app_solicit=0
  ip route add default via 10.77.255.254 dev veth0
  veth_net_neighbours 10.77.255.254
}

# veth_net_neighbours ADDRESS...: permanent neighbour entries on veth0 for
# addresses nobody holds that a test sends to on purpose, so that resolving
# them sends nothing, now or later.
veth_net_neighbours() {
  local address
  for address in "$@"; do
    ip neigh replace "$address" lladdr 02:00:00:00:00:fe nud permanent dev veth0
  done
}

# Packets sent out of veth0 so far (this namespace's counters; /sys shows
# the namespace that mounted it).
veth_net_sent() { ip -s link show dev veth0 | awk '/TX:/ { getline; print $2; exit }'; }

# veth_net_counted COMMAND...: runs COMMAND (60 s at most), leaving its
# output in $output, its exit status in $status and the packets sent on
# veth0 meanwhile in $sent.
veth_net_counted() {
  local before after
  before=$(veth_net_sent)
  status=0
  output=$(timeout 60 "$@" 2>&1) || status=$?
  after=$(veth_net_sent)
  sent=$((after - before))
}
