#!/usr/bin/env python3
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""card.view_bit from Python beside KORVA_ViewBit from C, in one run.

Run in a lab, against a Release build tree:
    scripts/lab run --units 1 -- /usr/bin/python3 bench/python_view_bit.py build/rel

Both sides time a loop of calls on an already open card of the first unit
(session and card set-up left out); the rounds alternate C and Python so
drift in the machine's load falls on both alike. Prints the median time per
call of each, elapsed and CPU time of the calling process, and the Python
overhead in percent of the C round trip. On a busy machine the elapsed
figures wander with the scheduler; the CPU figures show the work Python adds.
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CALLS = 2000
ROUNDS = 15
BUS, SLOT = 1, 5


def timed(call, calls: int) -> tuple:
    start, cpu_start = time.perf_counter_ns(), time.process_time_ns()
    for _ in range(calls):
        call()
    return ((time.perf_counter_ns() - start) / calls, (time.process_time_ns() - cpu_start) / calls)


def bare_ctypes(card):
    """KORVA_ViewBit through ctypes alone: what any Python caller pays, package or not."""
    import ctypes

    from orvalis import _lib

    function, state = _lib.korva().KORVA_ViewBit, ctypes.c_uint32()
    sid, number, place = card.session.sid, card.number, ctypes.byref(state)
    return lambda: function(sid, number, 1, 1, place)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if "LXI_LAB_FIRST_UNIT" not in os.environ:
        print("python_view_bit: run it inside scripts/lab run", file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    os.environ["ORVALIS_LIBRARY_PATH"] = str(build)
    sys.path.insert(0, str(ROOT / "python"))
    import orvalis

    host = os.environ["LXI_LAB_FIRST_UNIT"]
    port = os.environ["LXI_LAB_SESSION_PORT"]
    c_program = [str(build / "bench" / "view_bit_c"), host, port, str(BUS), str(SLOT), str(CALLS)]
    c_rounds, py_rounds, bare_rounds = [], [], []
    with orvalis.connect(host, int(port), timeout=2.0) as unit:
        for _ in range(ROUNDS):
            output = subprocess.run(c_program, check=True, capture_output=True, text=True).stdout
            c_rounds.append(tuple(float(field) for field in output.split()))
            # The C program frees the card on exit; Python opens it for its own round.
            with unit.open_card(BUS, SLOT) as card:
                py_rounds.append(timed(lambda: card.view_bit(1, 1), CALLS))
                bare_rounds.append(timed(bare_ctypes(card), CALLS))
    print(f"per call, median of {ROUNDS} rounds of {CALLS}:    elapsed      CPU")
    for label, rounds in (("KORVA_ViewBit from C", c_rounds), ("card.view_bit from Python", py_rounds),
                          ("KORVA_ViewBit by bare ctypes", bare_rounds)):
        print(f"{label:28} {statistics.median(r[0] for r in rounds) / 1000:8.2f} us "
              f"{statistics.median(r[1] for r in rounds) / 1000:8.2f} us")
    c_wall = statistics.median(r[0] for r in c_rounds)
    added_wall = statistics.median(r[0] for r in py_rounds) - c_wall
    added_cpu = statistics.median(r[1] for r in py_rounds) - statistics.median(r[1] for r in c_rounds)
    print(f"Python adds {added_wall / 1000:.2f} us elapsed ({100 * added_wall / c_wall:.1f} % of the C round trip), "
          f"{added_cpu / 1000:.2f} us CPU ({100 * added_cpu / c_wall:.1f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
