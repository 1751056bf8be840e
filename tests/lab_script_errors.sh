#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# scripts/lab given the mistakes people make: each is one line on stderr and
# a non-zero exit, and a failed or interrupted "up" leaves no namespace and
# no file under /run. Also which unitsim it picks from a hand build. Runs
# against a copy of the scripts whose build/ holds fake unitsim programs, so
# nothing here builds or serves real units. Needs root (named labs).
set -uo pipefail

[ "$(id -u)" -eq 0 ] || { echo "needs root for named labs"; exit 77; }
source_root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
name=errtest$$
trap 'scripts_lab down "$name" >/dev/null 2>&1; rm -rf "$work"' EXIT
# A signal (a time-out's TERM) ends the script through its EXIT trap, at
# once, even while it waits.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
mkdir -p "$work/scripts"
cp "$source_root/scripts/lab" "$source_root/scripts/lab-dns-sd" "$source_root/scripts/lab-namespaces" \
  "$work/scripts/"
unset LXI_UNITSIM LXI_LAB_INSIDE

scripts_lab() { "$work/scripts/lab" "$@"; }

failures=0
check() { # description, expected exit ("nonzero" or a number), stderr pattern ("": any)
  local what=$1 want=$2 pattern=$3
  local lines
  lines=$(wc -l <"$work/err")
  if { [ "$want" = nonzero ] && [ "$status" -eq 0 ]; } ||
     { [ "$want" != nonzero ] && [ "$status" -ne "$want" ]; } ||
     { [ -n "$pattern" ] && ! grep -Eq "$pattern" "$work/err"; }; then
    echo "FAIL $what: exit $status, stderr:"; sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $what: exit $status, $lines line(s): $(grep -Em1 "${pattern:-.}" "$work/err")"
  fi
}
run_lab() { status=0; scripts_lab "$@" >"$work/out" 2>"$work/err" || status=$?; }
one_line() { [ "$(wc -l <"$work/err")" -eq 1 ] || { echo "FAIL more than one line"; failures=$((failures + 1)); }; }

# A fake unitsim: $1 is what it does (ready, fail, hang); the text names a
# sanitizer hook when $2 is "asan".
fake_unitsim() {
  mkdir -p "$(dirname "$3")"
  {
    echo '#!/usr/bin/env bash'
    [ "$2" != asan ] || echo '# __asan_init'
    case $1 in
      ready) echo 'echo "unitsim ready: fake"; exec sleep 60' ;;
      fail) echo 'echo "unitsim: cannot bind 10.77.1.1:9900"; exit 1' ;;
      hang) echo 'exec sleep 60' ;;
    esac
  } >"$3"
  chmod +x "$3"
}
nothing_left() {
  if [ -e "/run/netns/lxi-$name" ] || compgen -G "/run/lxi-lab/$name.*" >/dev/null; then
    echo "FAIL $1: left behind: $(ls -d "/run/netns/lxi-$name" /run/lxi-lab/"$name".* 2>/dev/null)"
    failures=$((failures + 1))
  else
    echo "ok   $1: no namespace, no files under /run"
  fi
}

# Mistakes in the command line.
run_lab run --units abc -- true; check "--units abc" 1 '^lab: --units takes a number'; one_line
run_lab run --units 0 -- true; check "--units 0" 1 '^lab: --units takes a number'; one_line
run_lab run --unit 3 -- true; check "--unit 3" 1 '^lab: unknown option --unit '; one_line
run_lab up "$name" --unit 3; check "up --unit 3" 1 '^lab: unknown option --unit '; one_line
run_lab run --config /nonexistent.json -- true; check "--config missing" 1 "^lab: --config: no file"; one_line
run_lab exec "$name" true; check "exec of no lab" 1 "^lab: no lab named $name is up"; one_line
run_lab down "$name"; check "down of no lab" 1 "^lab: no lab named $name is up"; one_line
run_lab frob; check "unknown command" 1 "^lab: unknown command 'frob'"; one_line

# Which unitsim: none, then a sanitizer build alone (warned), then a plain
# one beside a newer sanitizer build (the plain one wins).
run_lab run --units 1 -- true; check "no unitsim built" 1 '^lab: no unitsim under'; one_line
fake_unitsim ready asan "$work/build/asan/sim/unitsim"
run_lab run --units 1 -- true
check "only a sanitizer build" 0 "^lab: unitsim: $work/build/asan/sim/unitsim \(warning: a sanitizer build"
fake_unitsim ready plain "$work/build/sim/unitsim"
touch -d '1 hour ago' "$work/build/sim/unitsim"
run_lab run --units 1 -- true
check "hand build beside a newer sanitizer build" 0 "^lab: unitsim: $work/build/sim/unitsim$"

# A second up of the same name.
run_lab up "$name" --units 2; check "first up" 0 "^lab: unitsim: "
run_lab up "$name" --units 2; check "second up" 1 "^lab: a lab named $name is already up"; one_line
run_lab down "$name"; check "down" 0 ""
nothing_left "down"

# An up whose units fail, and one interrupted while it waits for them.
fake_unitsim fail plain "$work/fail/unitsim"
LXI_UNITSIM=$work/fail/unitsim run_lab up "$name" --units 2
check "up with failing units" 1 "^lab: lab $name did not come up; nothing of it is left"
nothing_left "failed up"
fake_unitsim hang plain "$work/hang/unitsim"
LXI_UNITSIM=$work/hang/unitsim "$work/scripts/lab" up "$name" --units 2 >/dev/null 2>"$work/err" &
lab_pid=$!
for _ in $(seq 1 100); do [ -s "/run/lxi-lab/$name.pid" ] && break; sleep 0.1; done
units_pid=$(cat "/run/lxi-lab/$name.pid" 2>/dev/null || echo none)
kill -TERM "$lab_pid"
status=0
wait "$lab_pid" || status=$?
check "interrupted up" 143 ""
nothing_left "interrupted up"
if [ "$units_pid" = none ] || kill -0 "$units_pid" 2>/dev/null; then
  echo "FAIL interrupted up: its units ($units_pid) still run"; failures=$((failures + 1))
else
  echo "ok   interrupted up: its units stopped"
fi

exit $((failures > 0))
