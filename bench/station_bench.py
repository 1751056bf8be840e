#!/usr/bin/env python3
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The station service's goals, measured: 8 client processes on one rack.

Run in a private network, against a build tree with the tests built
(station_client is a test program):
    scripts/private-net /usr/bin/python3 bench/station_bench.py build/rel [ROUNDS]

One unitsim plays a unit on loopback (127.0.0.2) whose switch card gives 8
paths of a switch each (S1A to S1B, ...). Each round, in turn:

- direct: one process (station_client, on sarna.h alone) opens the rack on
  the unit and connects and disconnects the 8 paths, one after another,
  for a fixed number of rounds: operations per second (a connect and its
  disconnect are two) and its median connect time;
- served, one process: the same through sarnad (a Unix socket): its median
  connect, the service's added latency being the difference;
- served, eight processes, each switching its own path as many times:
  every operation counted (none failed, none lost), their total rate
  against the direct one (goal: at least 80%), and every relay read back
  open at the end through a card session of the benchmark's own;
- the same two over TCP on loopback, TLS (a certificate made by openssl
  req, checked by the clients, and the token): the one process's median
  connect and added latency, the eight processes' rate and ratio, and the
  median time a client takes to open the rack (connect, handshake, token,
  hello, channel table) against the Unix socket's;
- a scan of the 8 paths (SARNA_Scan, no dwell), directly and through the
  service (a Unix socket): steps per second, and their ratio (no goal: a
  step through the service is one more round trip on the socket);
- conflicting: a process holds S1; another's 100 connects of S1A to S1B
  are each refused held-by with the holder named (goal: 100 of 100);
- killed holder: a process holds S2 and is killed (SIGKILL); the time until
  the relay reads back open, against the lease time and a second (the rack's
  default lease time, 10 s).

Prints each figure with its goal; the medians over the rounds at the end.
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
from typing import Dict, List

ROOT = Path(__file__).resolve().parents[1]
ADDRESS = "127.0.0.2"
SWITCHES = (1, 5)  # the simulator's default switch card: bus, slot
PATHS = 8
LEASE_TTL = 10.0
TLS_ADDRESS = "127.0.0.1:7402"


def start_unit(program: str, directory: str) -> "tuple[subprocess.Popen, int]":
    ports_file = os.path.join(directory, "ports.json")
    process = subprocess.Popen(
        [program, "--first-address", ADDRESS, "--udp-port", "0", "--session-port", "0",
         "--echo-port", "0", "--http-port", "0", "--http-fallback-port", "0", "--ports-file", ports_file],
        stdout=subprocess.PIPE, text=True)
    assert process.stdout is not None
    if not process.stdout.readline():
        raise RuntimeError("unitsim ended before its ready line")
    with open(ports_file, encoding="utf-8") as f:
        return process, json.load(f)["units"][0]["session_port"]


def rack_text(port: int, socket: str, tcp: str = "") -> str:
    text = f"""[units]
u = {{ address = "{ADDRESS}:{port}" }}
[cards]
sw = {{ unit = "u", bus = {SWITCHES[0]}, slot = {SWITCHES[1]} }}
[channels]
"""
    for i in range(1, PATHS + 1):
        text += f'S{i}A = {{ card = "sw", sub = 1, switch = {i}, pole = "a" }}\n'
        text += f'S{i}B = {{ card = "sw", sub = 1, switch = {i}, pole = "b" }}\n'
    if tcp:
        text += f'[station]\nservice = "tcp:{tcp}"\ntoken-file = "bench.token"\ntls-ca = "bench.crt"\n'
    elif socket:
        text += f'[station]\nservice = "unix:{socket}"\n'
    return text


def make_certificate(directory: str) -> None:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "825", "-subj", "/CN=bench", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", os.path.join(directory, "bench.key"), "-out", os.path.join(directory, "bench.crt")],
                   check=True, capture_output=True)
    os.chmod(os.path.join(directory, "bench.key"), 0o600)
    token = os.path.join(directory, "bench.token")
    Path(token).write_text("bench-token-0123456789abcdef\n")
    os.chmod(token, 0o600)


def open_time(client: str, rack: str, tries: int = 20) -> float:
    """The median time, in ms, of a station_client process that opens the rack and makes one connect."""
    times = []
    for _ in range(tries):
        started = time.monotonic()
        report(cycle(client, rack, 1, [8]))
        times.append(1000 * (time.monotonic() - started))
    return statistics.median(times)


def cycle(client: str, rack: str, rounds: int, pairs: List[int], mode: str = "cycle") -> "subprocess.Popen[str]":
    args = [client, rack, mode, str(rounds)]
    for i in pairs:
        args += [f"S{i}A", f"S{i}B"]
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def report(process: "subprocess.Popen[str]") -> Dict:
    out, err = process.communicate(timeout=600)
    if process.returncode != 0:
        raise RuntimeError(f"station_client failed: {out} {err}")
    return json.loads(out)


def switches_on(port: int) -> List[int]:
    import orvalis

    with orvalis.connect(ADDRESS, port, timeout=2.0) as unit:
        with unit.open_card(*SWITCHES, read_only=True) as card:
            return [bit for bit in range(1, PATHS + 1) if card.view_bit(1, bit)]


def one_round(tree: Path, directory: str, rounds: int) -> Dict[str, float]:
    client = str(tree / "tests" / "station_client")
    unit, port = start_unit(str(tree / "sim" / "unitsim"), directory)
    socket = os.path.join(directory, "bench.sock")
    direct = os.path.join(directory, "direct.toml")
    served = os.path.join(directory, "served.toml")
    over_tls = os.path.join(directory, "tls.toml")
    Path(direct).write_text(rack_text(port, ""))
    Path(served).write_text(rack_text(port, socket))
    Path(over_tls).write_text(rack_text(port, socket, TLS_ADDRESS))
    make_certificate(directory)
    figures: Dict[str, float] = {}
    service = None
    try:
        alone = report(cycle(client, direct, rounds, list(range(1, PATHS + 1))))
        direct_rate = 2 * alone["done"] / alone["seconds"]
        figures["direct ops/s"] = direct_rate
        figures["direct connect us"] = statistics.median(alone["connect_us"])
        scanned = report(cycle(client, direct, rounds, list(range(1, PATHS + 1)), "scan"))
        figures["direct scan steps/s"] = scanned["done"] / scanned["seconds"]

        service = subprocess.Popen([str(tree / "station" / "sarnad"), served, "--listen", TLS_ADDRESS, "--token-file",
                                    os.path.join(directory, "bench.token"), "--tls-cert",
                                    os.path.join(directory, "bench.crt"), "--tls-key",
                                    os.path.join(directory, "bench.key")], stderr=subprocess.PIPE, text=True)
        assert service.stderr is not None
        if "serving" not in service.stderr.readline():
            raise RuntimeError("sarnad did not start")
        one = report(cycle(client, served, rounds, list(range(1, PATHS + 1))))
        figures["served connect us"] = statistics.median(one["connect_us"])
        figures["added us"] = figures["served connect us"] - figures["direct connect us"]
        scanned = report(cycle(client, served, rounds, list(range(1, PATHS + 1)), "scan"))
        figures["served scan steps/s"] = scanned["done"] / scanned["seconds"]
        figures["scan ratio"] = figures["served scan steps/s"] / figures["direct scan steps/s"]
        figures["scan lost"] = rounds * PATHS - scanned["done"]

        started = time.monotonic()
        eight = [cycle(client, served, rounds * PATHS, [i]) for i in range(1, PATHS + 1)]
        reports = [report(p) for p in eight]
        elapsed = time.monotonic() - started
        done = sum(r["done"] for r in reports)
        failed = sum(r["failed"] for r in reports)
        figures["served 8 ops/s"] = 2 * done / elapsed
        figures["ratio"] = figures["served 8 ops/s"] / direct_rate
        figures["lost"] = rounds * PATHS * PATHS - done
        figures["failed"] = failed
        figures["left closed"] = len(switches_on(port))

        tls_one = report(cycle(client, over_tls, rounds, list(range(1, PATHS + 1))))
        figures["tls connect us"] = statistics.median(tls_one["connect_us"])
        figures["tls added us"] = figures["tls connect us"] - figures["direct connect us"]
        started = time.monotonic()
        eight = [cycle(client, over_tls, rounds * PATHS, [i]) for i in range(1, PATHS + 1)]
        reports = [report(p) for p in eight]
        elapsed = time.monotonic() - started
        figures["tls 8 ops/s"] = 2 * sum(r["done"] for r in reports) / elapsed
        figures["tls ratio"] = figures["tls 8 ops/s"] / direct_rate
        figures["tls lost"] = rounds * PATHS * PATHS - sum(r["done"] for r in reports)
        figures["tls failed"] = sum(r["failed"] for r in reports)
        figures["unix open ms"] = open_time(client, served)
        figures["tls open ms"] = open_time(client, over_tls)

        holder = subprocess.Popen([client, served, "hold", "S1A", "S1B"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        assert holder.stdout is not None
        if holder.stdout.readline().strip() != "held":
            raise RuntimeError("the holder did not take its path")
        refused = subprocess.run([client, served, "refuse", "100", "S1A", "S1B"], capture_output=True, text=True,
                                 timeout=120)
        verdict = json.loads(refused.stdout)
        figures["refused"] = verdict["refused"]
        figures["held-by named"] = verdict["held_by"] if f"pid {holder.pid}" in verdict["first_error"] else 0
        holder.kill()
        holder.wait()

        killed = subprocess.Popen([client, served, "hold", "S2A", "S2B"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        assert killed.stdout is not None
        if killed.stdout.readline().strip() != "held":
            raise RuntimeError("the holder did not take its path")
        killed.send_signal(signal.SIGKILL)
        at = time.monotonic()
        killed.wait()
        while 2 in switches_on(port):
            if time.monotonic() - at > LEASE_TTL + 10:
                raise RuntimeError("the killed holder's path stayed closed")
            time.sleep(0.02)
        figures["freed s"] = time.monotonic() - at
    finally:
        if service is not None:
            service.terminate()
            service.wait()
        unit.kill()
        unit.wait()
    return figures


def main() -> int:
    tree = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "rel").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    os.environ["ORVALIS_LIBRARY_PATH"] = str(tree)
    sys.path.insert(0, str(ROOT / "python"))
    runs: List[Dict[str, float]] = []
    with tempfile.TemporaryDirectory() as directory:
        for r in range(rounds):
            figures = one_round(tree, directory, 40)
            runs.append(figures)
            print(f"round {r + 1}: " + ", ".join(f"{k} {v:.1f}" for k, v in figures.items()), flush=True)
    median = {k: statistics.median(run[k] for run in runs) for k in runs[0]}
    print(f"direct, one process: {median['direct ops/s']:.0f} operations/s, connect {median['direct connect us']:.0f} us")
    print(f"served, one process: connect {median['served connect us']:.0f} us, "
          f"{median['added us']:.0f} us added (goal: at most 300)")
    print(f"served, 8 processes: {median['served 8 ops/s']:.0f} operations/s, {100 * median['ratio']:.0f}% of direct "
          f"(goal: at least 80%); lost {median['lost']:.0f}, failed {median['failed']:.0f}, "
          f"relays left closed {median['left closed']:.0f}")
    print(f"a scan of the {PATHS} paths, one process: {median['direct scan steps/s']:.0f} steps/s directly, "
          f"{median['served scan steps/s']:.0f} through the service ({100 * median['scan ratio']:.0f}%); "
          f"lost {median['scan lost']:.0f}")
    print(f"served over TLS, one process: connect {median['tls connect us']:.0f} us, "
          f"{median['tls added us']:.0f} us added (goal: at most 300)")
    print(f"served over TLS, 8 processes: {median['tls 8 ops/s']:.0f} operations/s, {100 * median['tls ratio']:.0f}% "
          f"of direct (goal: at least 80%); lost {median['tls lost']:.0f}, failed {median['tls failed']:.0f}")
    print(f"a client's open (process start to its first connect done): Unix socket {median['unix open ms']:.1f} ms, "
          f"TLS {median['tls open ms']:.1f} ms")
    print(f"conflicting connects: {median['refused']:.0f} of 100 refused, {median['held-by named']:.0f} naming "
          f"the holder (goal: 100 of 100)")
    print(f"killed holder: its path open after {median['freed s']:.2f} s (goal: at most {LEASE_TTL + 1:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
