#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# A desktop session of the test's own for panel_atspi_test.py, inside a lab
# of units (scripts/lab run): an X display (Xvfb, through xvfb-run) and a
# private D-Bus session bus (dbus-run-session), on which the accessibility
# bus (at-spi-bus-launcher, and its registry) starts when first asked for,
# with accessibility switched on as a screen reader switches it on; then
# runs the command there.
#   atspi_session.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

if [ "${LXI_ATSPI_INSIDE:-}" != 1 ]; then
  export LXI_ATSPI_INSIDE=1 XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR=$(mktemp -d)
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
  # Not exec: the trap removes the runtime directory afterwards.
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- "$0" "$@"
  exit $?
fi

# Accessibility on, as the desktop's setting (or a screen reader) turns it
# on: the bus launcher's IsEnabled, read by toolkits when they start.
for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
       org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
       variant:boolean:true >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
exec "$@"
