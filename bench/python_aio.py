#!/usr/bin/env python3
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis.aio from one event loop beside eight threads, on eight units answering after 5 ms.

Run in a private network (its units are a unitsim of its own on loopback), against a Release
build tree:
    scripts/private-net /usr/bin/python3 bench/python_aio.py build/rel

Each round drives the eight units for a few seconds with ``card.view_bit`` in a loop, once from
eight threads (a blocking session each, the way to drive several units before orvalis.aio) and
once from eight tasks of one event loop (an orvalis.aio session each), the rounds alternating so
that drift in the machine's load falls on both alike. Beside the tasks, a probe task sleeps 1 ms
at a time and notes how late it wakes: the loop's longest stall; the same probe runs in a loop of
its own beside the threads too, where the loop has nothing else to do (what the machine and the
interpreter add to any stall). Prints the calls per second of
each (median of the rounds), the loop's rate as a share of the threads' (goal: at least 90%) and
its longest stall (goal: under 5 ms), each against its goal, and the idle loop's longest stall
beside the threads; exits 1 when a goal is missed.
"""

from __future__ import annotations

import asyncio
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable, List, Tuple

ROOT = Path(__file__).resolve().parents[1]
UNITS = 8
REPLY_MS = 5
SECONDS = 3.0
ROUNDS = 5
PROBE_S = 0.001
RATE_GOAL = 0.90
STALL_GOAL_MS = 5.0
BUS, SLOT = 1, 5


async def probe(running: Callable[[], bool]) -> float:
    """Sleeps PROBE_S at a time while running() says so; the longest it woke late, in seconds."""
    loop = asyncio.get_running_loop()
    stall = 0.0
    while running():
        before = loop.time()
        await asyncio.sleep(PROBE_S)
        stall = max(stall, loop.time() - before - PROBE_S)
    return stall


def threads_round(orvalis: Any, addresses: List[Tuple[str, int]]) -> Tuple[float, float]:
    """Calls per second of eight threads, each on a session of its own; and the longest stall of an
    event loop with nothing but the probe, beside them (the machine's and the interpreter's share of
    a stall)."""
    counts = [0] * len(addresses)
    start = threading.Barrier(len(addresses) + 1)

    def drive(index: int, host: str, port: int) -> None:
        with orvalis.connect(host, port, timeout=2.0) as unit, unit.open_card(BUS, SLOT) as card:
            start.wait()
            deadline = time.monotonic() + SECONDS
            while time.monotonic() < deadline:
                card.view_bit(1, 1)
                counts[index] += 1

    threads = [threading.Thread(target=drive, args=(i, *a)) for i, a in enumerate(addresses)]
    for thread in threads:
        thread.start()
    start.wait()
    began = time.monotonic()
    stall = asyncio.run(probe(lambda: any(thread.is_alive() for thread in threads)))
    for thread in threads:
        thread.join()
    return sum(counts) / (time.monotonic() - began), stall


async def loop_round(aio: Any, addresses: List[Tuple[str, int]]) -> Tuple[float, float]:
    """Calls per second of eight tasks of this loop, and the probe's longest stall in seconds."""
    sessions = [await aio.connect(host, port, timeout=2.0) for host, port in addresses]
    cards = [await unit.open_card(BUS, SLOT) for unit in sessions]
    counts = [0] * len(cards)
    running = True

    async def drive(index: int, card: Any) -> None:
        deadline = time.monotonic() + SECONDS
        while time.monotonic() < deadline:
            await card.view_bit(1, 1)
            counts[index] += 1

    probing = asyncio.create_task(probe(lambda: running))
    began = time.monotonic()
    await asyncio.gather(*(drive(i, card) for i, card in enumerate(cards)))
    elapsed = time.monotonic() - began
    running = False
    stall = await probing
    for unit in sessions:
        await unit.close()
    return sum(counts) / elapsed, stall


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    os.environ["ORVALIS_LIBRARY_PATH"] = str(build)
    os.environ.setdefault("LXI_UNITSIM", str(build / "sim" / "unitsim"))
    sys.path.insert(0, str(ROOT / "python"))
    import orvalis
    import orvalis.aio
    from orvalis.testing import Unitsim

    with tempfile.TemporaryDirectory() as directory:
        config = Path(directory) / "units.json"
        config.write_text('{"units": [{"faults": {"reply_delay_ms": %d}}]}' % REPLY_MS)
        units = Unitsim(["--config", str(config), "--units", str(UNITS)], Path(directory))
        try:
            addresses = [(a.host, a.port) for a in units.addresses()]
            thread_rates, loop_rates, stalls, beside = [], [], [], []
            for _ in range(ROUNDS):
                rate, idle_stall = threads_round(orvalis, addresses)
                thread_rates.append(rate)
                beside.append(idle_stall)
                rate, stall = asyncio.run(loop_round(orvalis.aio, addresses))
                loop_rates.append(rate)
                stalls.append(stall)
        finally:
            units.stop()
    threads, loop = statistics.median(thread_rates), statistics.median(loop_rates)
    share, worst = loop / threads, max(stalls) * 1000
    print(f"{UNITS} units answering after {REPLY_MS} ms, {ROUNDS} rounds of {SECONDS:.0f} s each, medians:")
    print(f"  {UNITS} threads, a session each:       {threads:8.1f} calls/s "
          f"({min(thread_rates):.1f} to {max(thread_rates):.1f})")
    print(f"  one event loop, {UNITS} aio sessions:  {loop:8.1f} calls/s "
          f"({min(loop_rates):.1f} to {max(loop_rates):.1f})")
    print(f"  the loop's rate against the threads': {share * 100:5.1f}% (goal: at least {RATE_GOAL * 100:.0f}%)"
          f" {'met' if share >= RATE_GOAL else 'MISSED'}")
    print(f"  the loop's longest stall (probe task): {worst:5.2f} ms (goal: under {STALL_GOAL_MS:.0f} ms; "
          f"per round {', '.join(f'{s * 1000:.2f}' for s in stalls)}) {'met' if worst < STALL_GOAL_MS else 'MISSED'}")
    print(f"  an idle loop's longest stall beside the {UNITS} threads: {max(beside) * 1000:5.2f} ms "
          f"(per round {', '.join(f'{s * 1000:.2f}' for s in beside)})")
    return 0 if share >= RATE_GOAL and worst < STALL_GOAL_MS else 1


if __name__ == "__main__":
    sys.exit(main())
