#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# orvalis-cli's manual page as users read it: a subsection for every
# subcommand that holds each of its options and its examples, each
# subcommand's --help with examples of its own (not the overview's), and no
# notes on the lab-only build, which users never meet.
#   man_page_test.sh ORVALIS_CLI PAGE.1.gz
set -uo pipefail
cli=$1
page=$(zcat "$2") || exit 1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The subcommands as the overview lists them; a family by its members.
names=$("$cli" --help | awk '/^Subcommands:/ {s = 1; next} s && /^  [a-z]/ {print $1} s && /^$/ {s = 0}')
[ -n "$names" ] || fail "no subcommands in --help"
commands=()
for name in $names; do
  members=$("$cli" "$name" --help | awk '/^Subcommands:/ {s = 1; next} s && /^  [a-z]/ {print $1} s && /^$/ {s = 0}')
  if [ -n "$members" ]; then
    for member in $members; do commands+=("$name $member"); done
  else
    commands+=("$name")
  fi
done

for command in "${commands[@]}"; do
  read -r -a words <<<"$command"
  help=$("$cli" "${words[@]}" --help)
  heading=".SS \"orvalis\\-cli $(sed 's/-/\\-/g' <<<"$command")"
  section=$(awk -v h="$heading" 'index($0, h) == 1 {s = 1; print; next} s && /^\.S[SH]/ {exit} s {print}' <<<"$page")
  [ -n "$section" ] || { fail "$command: no subsection"; continue; }
  for option in $(grep -oE '^  --[a-z-]+' <<<"$help"); do
    grep -qF "\\fB$(sed 's/-/\\-/g' <<<"$option")" <<<"$section" || fail "$command: $option not in its subsection"
  done
  examples=$(awk '/^Examples/ {s = 1; next} s && /^  / {print}' <<<"$help")
  grep -qF "orvalis-cli" <<<"$examples" || fail "$command: no examples in --help"
  while read -r example; do
    # Its own, not the overview's examples of every subcommand.
    grep -qE "[ -]${words[0]}( |$)" <<<"$example" || fail "$command: example of another: $example"
    grep -qF "$(sed 's/-/\\-/g' <<<"${example#  }")" <<<"$section" || fail "$command: example $example not in its subsection"
  done <<<"$examples"
done
if grep -q "LXI_LAB_ONLY" <<<"$(awk '/^\.SH NOTES/ {s = 1; next} /^\.SH/ {s = 0} s' <<<"$page")"; then
  fail "NOTES speaks of the lab-only build"
fi
echo "${#commands[@]} subcommands checked, $failures failures"
[ "$failures" -eq 0 ]
