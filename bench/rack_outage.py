#!/usr/bin/env python3
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""How long one rack call takes while two of the rack's units are away.

Run in a private network, against a build tree:
    scripts/private-net /usr/bin/python3 bench/rack_outage.py build/rel [ROUNDS]

Each round starts two unitsims of its own (127.0.0.2 and 127.0.0.3, one
unit each), opens a rack (``orvalis.Rack``) with a switch card on each,
kills both units (SIGKILL, as a power cut) and times one ``can_connect``:
the rack finds both connections gone, tries to connect each again, and
raises ``RackError`` once both tries have failed. The rack tries the units
side by side, so the call takes about one connect time-out (2 s), not one
per absent unit.

Prints each call's time and their median, and the details of the last
error (both units named).
"""

from __future__ import annotations

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List

ROOT = Path(__file__).resolve().parents[1]
ADDRESSES = ("127.0.0.2", "127.0.0.3")
SWITCHES = (1, 5)  # the simulator's default switch card: bus, slot


def start_unit(program: str, address: str, directory: str) -> "tuple[subprocess.Popen, int]":
    """A unitsim of one unit at address; the process and its session port."""
    ports_file = os.path.join(directory, f"{address}.json")
    process = subprocess.Popen(
        [program, "--first-address", address, "--udp-port", "0", "--session-port", "0",
         "--echo-port", "0", "--http-port", "0", "--http-fallback-port", "0", "--ports-file", ports_file],
        stdout=subprocess.PIPE, text=True)
    assert process.stdout is not None
    if not process.stdout.readline():
        raise RuntimeError("unitsim ended before its ready line")
    with open(ports_file, encoding="utf-8") as f:
        return process, json.load(f)["units"][0]["session_port"]


def one_round(program: str, directory: str) -> "tuple[float, str]":
    import orvalis

    units = [start_unit(program, address, directory) for address in ADDRESSES]
    rack_file = os.path.join(directory, "rack.toml")
    with open(rack_file, "w", encoding="utf-8") as f:
        f.write(f"""[units]
a = {{ address = "{ADDRESSES[0]}:{units[0][1]}" }}
b = {{ address = "{ADDRESSES[1]}:{units[1][1]}" }}
[cards]
sa = {{ unit = "a", bus = {SWITCHES[0]}, slot = {SWITCHES[1]} }}
sb = {{ unit = "b", bus = {SWITCHES[0]}, slot = {SWITCHES[1]} }}
[channels]
A = {{ card = "sa", sub = 1, switch = 1, pole = "a" }}
B = {{ card = "sa", sub = 1, switch = 1, pole = "b" }}
C = {{ card = "sb", sub = 1, switch = 1, pole = "a" }}
D = {{ card = "sb", sub = 1, switch = 1, pole = "b" }}
""")
    try:
        with orvalis.Rack(rack_file) as rack:
            for process, _ in units:
                process.send_signal(signal.SIGKILL)
                process.wait()
            started = time.monotonic()
            try:
                rack.can_connect("A", "B")
            except orvalis.RackError as error:
                return time.monotonic() - started, error.details
            raise RuntimeError("the call succeeded with both units away")
    finally:
        for process, _ in units:
            if process.poll() is None:
                process.kill()
                process.wait()


def main() -> int:
    tree = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "rel").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    os.environ["ORVALIS_LIBRARY_PATH"] = str(tree)
    sys.path.insert(0, str(ROOT / "python"))
    times: List[float] = []
    details = ""
    with tempfile.TemporaryDirectory() as directory:
        for _ in range(rounds):
            took, details = one_round(str(tree / "sim" / "unitsim"), directory)
            times.append(took)
    each = ", ".join(f"{t:.3f}" for t in times)
    print(f"one rack call, two units away: median {statistics.median(times):.3f} s (each, s: {each})")
    print(f"last error: {details}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
