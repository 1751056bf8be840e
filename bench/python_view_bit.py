#!/usr/bin/env python3
"""card.view_bit from Python beside KORVA_ViewBit from C, in one run.

Run in a lab, against a Release build tree:
    scripts/lab run --units 1 -- /usr/bin/python3 bench/python_view_bit.py build/rel

Both sides time a loop of calls on an already open card of the first unit
(session and card set-up left out); the rounds alternate C and Python so
drift in the machine's load falls on both alike. Prints the median time per
call of each and the Python overhead in percent of the C round trip.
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


def python_round(card, calls: int) -> float:
    view_bit = card.view_bit
    start = time.perf_counter_ns()
    for _ in range(calls):
        view_bit(1, 1)
    return (time.perf_counter_ns() - start) / calls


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
    c_times, py_times = [], []
    with orvalis.connect(host, int(port), timeout=2.0) as unit:
        for _ in range(ROUNDS):
            c_times.append(float(subprocess.run(c_program, check=True, capture_output=True, text=True).stdout))
            # The C program frees the card on exit; Python opens it for its own round.
            with unit.open_card(BUS, SLOT) as card:
                py_times.append(python_round(card, CALLS))
    c_median, py_median = statistics.median(c_times), statistics.median(py_times)
    print(f"KORVA_ViewBit from C      {c_median / 1000:8.2f} us/call (median of {ROUNDS} x {CALLS})")
    print(f"card.view_bit from Python {py_median / 1000:8.2f} us/call")
    print(f"Python adds               {(py_median - c_median) / 1000:8.2f} us = "
          f"{100 * (py_median - c_median) / c_median:.1f} % of the C round trip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
