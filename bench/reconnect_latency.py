#!/usr/bin/env python3
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""How soon a program that reconnects by itself works again after its unit restarts.

Run in a private network, against a build tree:
    scripts/private-net /usr/bin/python3 bench/reconnect_latency.py build/rel

A unitsim of its own on 127.0.0.1 is killed (SIGKILL, as a power cut) and,
after an outage of OUTAGE seconds, started again on the same ports; the
moment its ready line arrives (it listens from then on) is the start. Two
programs drive it, one at a time, each through RESTARTS restarts:

- Python, ``orvalis.connect(..., reconnect=True)``, calling ``card.view_bit``
  in a loop: the end is the return of the first call that succeeds after
  the ``UnitRestartedError``;
- ``orvalis-cli cycle --delay 0 --reconnect``: the end is the arrival of the
  first line after "Waiting for the unit" (the card opened again, which
  follows the reconnect, or the walk's line that it carries on);
- a rack (``orvalis.Rack``, the rack library) of one switch card on the
  unit, asked ``can_connect`` in a loop: the end is the return of the first
  call begun after the kill that succeeds (the rack connected again, opened
  its card again and read its relays back).

The start is read a little late (the unit listens just before it prints its
ready line, and the harness reads the line after that), so a delay may come
out a few milliseconds below zero.

Prints each delay and their median and worst, against the longest pause
between tries to connect again (0.5 s in both): the goal is to work again
within one such pause.
"""

from __future__ import annotations

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import List, Optional

ROOT = Path(__file__).resolve().parents[1]
RESTARTS = 7
OUTAGE = 1.5
LONGEST_PAUSE = 0.5
SWITCHES = (1, 5)


class Unit:
    """One unitsim on 127.0.0.1, killed and started again on the same ports."""

    def __init__(self, program: str, directory: str) -> None:
        self.program = program
        self.ports_file = os.path.join(directory, "ports.json")
        self.session_port = 0
        self.echo_port = 0
        self.process: Optional[subprocess.Popen] = None

    def start(self) -> float:
        """Starts the unit; the monotonic time at which it listens."""
        self.process = subprocess.Popen(
            [self.program, "--first-address", "127.0.0.1", "--udp-port", "0",
             "--session-port", str(self.session_port), "--echo-port", str(self.echo_port),
             "--http-port", "0", "--http-fallback-port", "0", "--ports-file", self.ports_file],
            stdout=subprocess.PIPE, text=True)
        assert self.process.stdout is not None
        if not self.process.stdout.readline():
            raise RuntimeError("unitsim ended before its ready line")
        listening = time.monotonic()
        with open(self.ports_file, encoding="utf-8") as f:
            ports = json.load(f)["units"][0]
        self.session_port, self.echo_port = ports["session_port"], ports["echo_port"]
        return listening

    def kill(self) -> None:
        if self.process is not None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
            self.process = None


def python_delays(unit: Unit) -> List[float]:
    import orvalis

    delays: List[float] = []
    restarted = threading.Event()
    worked_at: List[float] = []
    stop = threading.Event()
    ready = threading.Event()

    def program() -> None:
        with orvalis.connect("127.0.0.1", unit.session_port, timeout=1.0, reconnect=60) as session:
            card = session.open_card(*SWITCHES)
            ready.set()
            while not stop.is_set():
                try:
                    card.view_bit(1, 1)
                except orvalis.UnitRestartedError:
                    card.view_bit(1, 1)
                    worked_at.append(time.monotonic())
                    restarted.set()

    thread = threading.Thread(target=program)
    thread.start()
    try:
        if not ready.wait(30):
            raise RuntimeError("the Python program did not open its card")
        for _ in range(RESTARTS):
            time.sleep(0.3)
            restarted.clear()
            unit.kill()
            time.sleep(OUTAGE)
            listening = unit.start()
            if not restarted.wait(30):
                raise RuntimeError("the Python program did not come back")
            delays.append(worked_at[-1] - listening)
    finally:
        stop.set()
        thread.join()
    return delays


def cli_delays(unit: Unit, cli: str) -> List[float]:
    delays: List[float] = []
    walk = subprocess.Popen([cli, "cycle", f"127.0.0.1:{unit.session_port}", "--delay", "0", "--reconnect", "60"],
                            stdout=subprocess.PIPE, text=True, bufsize=1)
    assert walk.stdout is not None
    lines = walk.stdout
    try:
        for _ in range(RESTARTS):
            time.sleep(0.3)
            unit.kill()
            for line in lines:
                if line.startswith("Waiting for the unit"):
                    break
            time.sleep(OUTAGE)
            listening = unit.start()
            line = lines.readline()
            back = time.monotonic()
            # The card opened again, or, when the unit went away between
            # two cards, the line that says the walk carries on.
            if not line.startswith(("Opened card number", "The unit is back")):
                raise RuntimeError(f"unexpected line after the outage: {line!r}")
            delays.append(back - listening)
    finally:
        walk.send_signal(signal.SIGINT)
        for _ in lines:
            pass
        walk.wait()
    return delays


def rack_delays(unit: Unit, directory: str) -> List[float]:
    import orvalis

    rack_file = os.path.join(directory, "rack.toml")
    with open(rack_file, "w", encoding="utf-8") as f:
        f.write(f"""[units]
u = {{ address = "127.0.0.1:{unit.session_port}" }}
[cards]
sw = {{ unit = "u", bus = {SWITCHES[0]}, slot = {SWITCHES[1]} }}
[channels]
A = {{ card = "sw", sub = 1, switch = 1, pole = "a" }}
B = {{ card = "sw", sub = 1, switch = 1, pole = "b" }}
""")
    delays: List[float] = []
    back = threading.Event()
    worked_at: List[float] = []
    killed_at = [float("inf")]
    stop = threading.Event()
    ready = threading.Event()

    def program() -> None:
        with orvalis.Rack(rack_file) as rack:
            ready.set()
            while not stop.is_set():
                started = time.monotonic()
                try:
                    rack.can_connect("A", "B")
                except orvalis.RackError:
                    continue
                # A call begun after the kill found the connection gone: its
                # success is the rack back at work.
                if started > killed_at[0] and not back.is_set():
                    worked_at.append(time.monotonic())
                    back.set()

    thread = threading.Thread(target=program)
    thread.start()
    try:
        if not ready.wait(30):
            raise RuntimeError("the rack did not open")
        for _ in range(RESTARTS):
            time.sleep(0.3)
            back.clear()
            unit.kill()
            killed_at[0] = time.monotonic()
            time.sleep(OUTAGE)
            listening = unit.start()
            if not back.wait(30):
                raise RuntimeError("the rack did not come back")
            killed_at[0] = float("inf")
            delays.append(worked_at[-1] - listening)
    finally:
        stop.set()
        thread.join()
    return delays


def report(name: str, delays: List[float]) -> None:
    each = ", ".join(f"{d * 1000:.0f}" for d in delays)
    print(f"{name}: median {statistics.median(delays) * 1000:.0f} ms, worst {max(delays) * 1000:.0f} ms "
          f"(each, ms: {each}); longest pause {LONGEST_PAUSE * 1000:.0f} ms: "
          f"{'within' if max(delays) <= LONGEST_PAUSE else 'BEYOND'}")


def main() -> int:
    tree = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "rel").resolve()
    os.environ["ORVALIS_LIBRARY_PATH"] = str(tree)
    sys.path.insert(0, str(ROOT / "python"))
    with tempfile.TemporaryDirectory() as directory:
        unit = Unit(str(tree / "sim" / "unitsim"), directory)
        unit.start()
        try:
            report("Python reconnect=True", python_delays(unit))
            report("orvalis-cli cycle --reconnect", cli_delays(unit, str(tree / "cli" / "orvalis-cli")))
            report("rack (orvalis.Rack)", rack_delays(unit, directory))
        finally:
            unit.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
