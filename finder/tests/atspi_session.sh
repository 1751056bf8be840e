#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# A desktop session of the test's own for panel_atspi_test.py, inside a lab
# of units (scripts/lab run): an X display (Xvfb, named in
# LXI_ATSPI_DISPLAY, for the finder) and a private D-Bus session bus
# (dbus-run-session), on which the accessibility bus (at-spi-bus-launcher,
# and its registry) starts when first asked for, with accessibility
# switched on as a screen reader switches it on; then runs the command
# there.
#   atspi_session.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

if [ "${LXI_ATSPI_INSIDE:-}" != 1 ]; then
  runtime=$(mktemp -d)
  xvfb=""
  cleanup() {
    if [ -n "$xvfb" ]; then
      kill "$xvfb" 2>/dev/null || true
      wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$runtime"
  }
  trap cleanup EXIT
  # Xvfb picks a free display itself and says which once it is ready:
  # suites run several of these at once (xvfb-run -a can pick one twice).
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$runtime/display" \
    2>"$runtime/xvfb.log" &
  xvfb=$!
  for _ in $(seq 1 200); do
    [ -s "$runtime/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  display=$(head -n 1 "$runtime/display" 2>/dev/null || true)
  if [ -z "$display" ]; then
    echo "atspi_session: Xvfb did not start: $(tail -n 1 "$runtime/xvfb.log")" >&2
    exit 1
  fi
  # The display is the finder's alone: the session, its buses and the
  # registry run without one (the accessibility bus is found through the
  # session bus), so that nothing but the finder ever waits on the X server.
  unset DISPLAY
  export LXI_ATSPI_DISPLAY=":$display" XDG_RUNTIME_DIR=$runtime LXI_ATSPI_INSIDE=1
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# The accessibility bus up (its launcher starts on this first call) and
# switched on, as the desktop's setting (or a screen reader) switches it
# on: the launcher's IsEnabled, read by toolkits when they start. A loaded
# machine may take a while to start the launcher and its bus.
ready=0
for _ in $(seq 1 300); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
       org.a11y.Bus.GetAddress >/dev/null 2>&1 &&
     dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
       org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
       variant:boolean:true >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "atspi_session: the accessibility bus did not come up" >&2
  exit 1
fi
exec "$@"
