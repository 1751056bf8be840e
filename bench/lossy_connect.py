#!/usr/bin/env python3
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Connects over a network that loses packets at random: how many fail, and with which code.

Run in the lab, against a build tree:
    scripts/lab run --units 1 -- /usr/bin/python3 bench/lossy_connect.py build/demo \\
        [CONNECTS [TIMEOUT_S [LOSS_PERCENT]]]

Inside the lab's namespace alone, an nftables table drops LOSS_PERCENT (5)
of the packets arriving there, each at random: the ping's requests and
replies and the connection's segments, each way (the lab's client and
units share the namespace, so every packet arrives once). CONNECTS (200)
sessions are opened one after another to the first unit with a time-out of
TIMEOUT_S (1) seconds, each closed again, and the table goes.

Prints the connects that failed by code: 0x1003 is the ping unanswered
within the time-out, 0x100D the connection (TCP's own retry of a lost
segment takes a second, as long as the whole time-out here).
"""

from __future__ import annotations

import collections
import os
import socket
import subprocess
import sys
import time


def in_lab() -> bool:
    """The lab's namespace (lo and the lab's bridge, nothing else), as the lab's own check has it:
    the table must never go into the machine's own."""
    names = {name for _, name in socket.if_nameindex()}
    return "br0" in names and names <= {"lo", "br0"}


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tree = sys.argv[1]
    connects = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    loss = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    if "LXI_LAB_FIRST_UNIT" not in os.environ or not in_lab():
        print("lossy_connect: not inside a lab (run it under scripts/lab run)", file=sys.stderr)
        return 1
    os.environ["ORVALIS_LIBRARY_PATH"] = tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    import orvalis  # noqa: E402 - after the library path is set

    unit = os.environ["LXI_LAB_FIRST_UNIT"]
    port = int(os.environ["LXI_LAB_SESSION_PORT"])
    subprocess.run(["nft", "add table inet lossy; add chain inet lossy in { type filter hook input priority 0; }; "
                    f"add rule inet lossy in numgen random mod 100 < {loss} drop"], check=True)
    failures: collections.Counter[str] = collections.Counter()
    slowest = 0.0
    try:
        for _ in range(connects):
            start = time.monotonic()
            try:
                orvalis.connect(unit, port, timeout=timeout).close()
            except orvalis.Error as e:
                failures[f"0x{e.code:04X} {e.message}"] += 1
            slowest = max(slowest, time.monotonic() - start)
    finally:
        subprocess.run(["nft", "delete table inet lossy"], check=False)
    print(f"{connects} connects to {unit} at a {timeout:g} s time-out, {loss}% of packets lost each way: "
          f"{sum(failures.values())} failed; the slowest took {slowest:.2f} s")
    for text, count in sorted(failures.items()):
        print(f"  {count:4d}  {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
