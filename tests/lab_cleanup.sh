#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The labs that start daemons leave none of them running, whatever ends
# them: scripts/lab run --dns-sd (a unitsim, a D-Bus bus that forks itself
# away, an avahi-daemon) and the bridge's DNS-SD lab (a second daemon and
# bus, publishers started detached). Each runs a command that waits, and is
# then sent TERM (a time-out's signal, which the lab must act on at once) or
# has its whole process tree killed with SIGKILL, as ctest does at a test's
# time-out. Within 10 s no process may be left in the lab's network
# namespace.
#
#   lab_cleanup.sh UNITSIM
# Skipped (77) without root.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 UNITSIM" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the DNS-SD labs"; exit 77; }
for tool in avahi-daemon dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 77; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
export LXI_UNITSIM=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The processes in network namespace $1 ("net:[INODE]"): one path a line.
in_namespace() {
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' \
    -lname "$(sed 's/\[/\\[/; s/\]/\\]/' <<<"$1")" 2>/dev/null
}

# Every process of the tree under $1, itself first.
tree() {
  local child
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}

failures=0
# lab_ends NAME SIGNAL LAB...: runs the lab with a command that notes its
# network namespace and waits, then ends it with SIGNAL.
lab_ends() {
  local name=$1 how=$2
  shift 2
  local marker=$work/marker
  rm -f "$marker"
  "$@" bash -c 'readlink /proc/self/ns/net >"$0.part" && mv "$0.part" "$0" && exec sleep 300' \
    "$marker" >"$work/lab.log" 2>&1 &
  local lab=$!
  for _ in $(seq 600); do
    { [ -s "$marker" ] || ! kill -0 "$lab" 2>/dev/null; } && break
    sleep 0.1
  done
  if [ ! -s "$marker" ]; then
    echo "FAIL $name: the lab did not come up:"
    sed 's/^/    /' "$work/lab.log"
    failures=$((failures + 1))
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(tree "$lab") 2>/dev/null
    { wait "$lab"; } 2>/dev/null
    return
  fi
  local namespace before left=""
  namespace=$(cat "$marker")
  before=$(in_namespace "$namespace" | wc -l)
  if [ "$how" = TERM ]; then
    kill -TERM "$lab"
  else
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(tree "$lab") 2>/dev/null
  fi
  for _ in $(seq 100); do
    left=$(in_namespace "$namespace")
    [ -n "$left" ] || break
    sleep 0.1
  done
  # What of the lab's tree is left goes now, so that the wait ends.
  # shellcheck disable=SC2046 # one pid a word
  kill -KILL $(tree "$lab") 2>/dev/null
  { wait "$lab"; } 2>/dev/null
  if [ -n "$left" ]; then
    echo "FAIL $name: $(wc -l <<<"$left") of its $before processes still run 10 s after $how:"
    for process in $left; do
      pid=${process#/proc/}
      pid=${pid%%/*}
      echo "    $pid $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)"
    done
    failures=$((failures + 1))
    # Ours, and the lab could not stop them: end them here.
    for process in $left; do
      pid=${process#/proc/}
      kill -KILL "${pid%%/*}" 2>/dev/null
    done
  else
    echo "ok   $name: its $before processes ended after $how"
  fi
}

for how in TERM KILL; do
  lab_ends "scripts/lab run --dns-sd" "$how" "$root/scripts/lab" run --dns-sd --units 2 --
  lab_ends "the DNS-SD lab" "$how" bash "$root/bridge/discovery/tests/dnssd_lab.sh"
done
exit $((failures > 0))
