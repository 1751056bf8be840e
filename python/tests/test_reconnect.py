# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""A unit that restarts: the errors a session sees, reconnect(), and sessions that reconnect by themselves.

The unit here is a unitsim of its own on loopback, killed (SIGKILL, as a power cut) and started
again on the same ports.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from types import SimpleNamespace
from typing import Iterator, Optional

import pytest

import orvalis

from conftest import MATRIX, SWITCHES

CLOSED = 0x1030


class RestartableUnit:
    """One simulated unit on 127.0.0.1 that can be killed and started again on the same ports."""

    def __init__(self, program: str, directory: str, faults: Optional[dict] = None) -> None:
        self.program = program
        self.ports_file = os.path.join(directory, "ports.json")
        self.config: list = []
        if faults:
            config_file = os.path.join(directory, "unit.json")
            with open(config_file, "w", encoding="utf-8") as f:
                json.dump({"units": [{"faults": faults}]}, f)
            self.config = ["--config", config_file]
        self.ports = {"session_port": 0, "echo_port": 0, "http_port": 0}
        self.process: Optional[subprocess.Popen] = None

    def start(self) -> None:
        assert self.process is None
        self.process = subprocess.Popen(
            [self.program, *self.config, "--first-address", "127.0.0.1", "--udp-port", "0",
             "--session-port", str(self.ports["session_port"]), "--echo-port", str(self.ports["echo_port"]),
             "--http-port", str(self.ports["http_port"]), "--http-fallback-port", "0",
             "--ports-file", self.ports_file],
            # A sanitizer runtime preloaded for this interpreter is not the
            # one an instrumented unitsim carries.
            env={key: value for key, value in os.environ.items() if key != "LD_PRELOAD"},
            stdout=subprocess.PIPE, text=True)
        assert self.process.stdout is not None
        ready = self.process.stdout.readline()
        assert ready, "unitsim ended before its ready line"
        with open(self.ports_file, encoding="utf-8") as f:
            unit = json.load(f)["units"][0]
        self.ports = {key: unit[key] for key in self.ports}

    def kill(self) -> None:
        assert self.process is not None
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.process = None

    def start_later(self, seconds: float) -> threading.Thread:
        thread = threading.Thread(target=lambda: (time.sleep(seconds), self.start()))
        thread.start()
        return thread

    @property
    def port(self) -> int:
        return int(self.ports["session_port"])


@contextlib.contextmanager
def restartable_unit(faults: Optional[dict] = None) -> Iterator[RestartableUnit]:
    program = os.environ.get("LXI_UNITSIM")
    if not program:
        pytest.skip("needs LXI_UNITSIM, the unitsim program")
    with tempfile.TemporaryDirectory() as directory:
        restartable = RestartableUnit(program, directory, faults)
        restartable.start()
        try:
            yield restartable
        finally:
            if restartable.process is not None:
                restartable.kill()


@pytest.fixture
def unit(lab: SimpleNamespace) -> Iterator[RestartableUnit]:
    with restartable_unit() as restartable:
        yield restartable


@pytest.fixture
def slow_unit(lab: SimpleNamespace) -> Iterator[RestartableUnit]:
    """A unit that answers every call 0.6 s late, so that it can be killed during one."""
    with restartable_unit({"reply_delay_ms": 600}) as restartable:
        yield restartable


class BlackHole:
    """Makes every packet to and from a TCP port on this host vanish, as a unit that drops off the
    network does: nothing answers and no error comes back. An nftables table of the test's own,
    in the input hook, so that the sender sees no error either."""

    TABLE = "reconnect_test_black_hole"

    def __init__(self) -> None:
        self.nft("add table inet {t}; add chain inet {t} in {{ type filter hook input priority 0; }}")

    def nft(self, script: str) -> None:
        subprocess.run(["nft", script.format(t=self.TABLE)], check=True, capture_output=True)

    def swallow(self, port: int) -> None:
        self.nft(f"add rule inet {{t}} in tcp dport {port} drop; add rule inet {{t}} in tcp sport {port} drop")

    def restore(self) -> None:
        self.nft("flush chain inet {t} in")

    def remove(self) -> None:
        self.nft("delete table inet {t}")


@pytest.fixture
def black_hole(lab: SimpleNamespace) -> Iterator[BlackHole]:
    if shutil.which("nft") is None:
        pytest.skip("needs nft (nftables)")
    try:
        hole = BlackHole()
    except subprocess.CalledProcessError as e:
        pytest.skip(f"cannot make an nftables table here: {e.stderr.strip()}")
    try:
        yield hole
    finally:
        hole.remove()


def test_calls_say_the_unit_closed_the_connection_until_reconnected(unit: RestartableUnit) -> None:
    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0) as session:
        switches = session.open_card(*SWITCHES)
        matrix = session.open_card(*MATRIX, read_only=True)
        switches.op_bit(1, 7, True)
        unit.kill()
        for _ in range(2):  # the call that finds it, and every later one
            with pytest.raises(orvalis.UnitConnectionError) as raised:
                switches.view_bit(1, 7)
            assert raised.value.code == CLOSED
            assert raised.value.message == "Client: The unit closed the connection."
        with pytest.raises(orvalis.UnitConnectionError):
            session.reconnect()  # nothing listens yet
        assert session.connections == 1

        unit.start()
        session.reconnect()
        assert session.connections == 2
        assert switches.number is not None and matrix.number is not None
        assert switches.view_bit(1, 7) is False  # the restart turned it off
        switches.op_bit(1, 7, True)
        assert switches.view_bit(1, 7) is True
        with pytest.raises(orvalis.Error) as refused:
            matrix.op_crosspoint(1, 1, 1, True)  # opened again for reading only
        assert refused.value.code == 0x1019
        assert matrix.view_crosspoint(1, 1, 1) is False
        with orvalis.connect("127.0.0.1", unit.port) as observer:
            assert SWITCHES not in observer.free_cards()


def test_a_unit_killed_during_a_card_call_fails_that_call_at_once(slow_unit: RestartableUnit) -> None:
    with orvalis.connect("127.0.0.1", slow_unit.port, timeout=10.0) as session:
        switches = session.open_card(*SWITCHES)
        switches.op_bit(1, 7, True)
        killer = threading.Timer(0.2, slow_unit.kill)  # while the unit holds back its reply
        killer.start()
        started = time.monotonic()
        with pytest.raises(orvalis.UnitConnectionError) as raised:
            switches.view_bit(1, 7)
        waited = time.monotonic() - started
        killer.join()
        assert raised.value.code == CLOSED
        assert waited < 5  # the unit's end, not the call's 10 s time-out
        slow_unit.start()
        session.reconnect()
        assert switches.view_bit(1, 7) is False  # the restart turned it off


def test_a_unit_that_vanishes_without_a_word_times_out_then_works_again(
        unit: RestartableUnit, black_hole: BlackHole) -> None:
    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0) as session:
        switches = session.open_card(*SWITCHES)
        switches.op_bit(1, 3, True)
        black_hole.swallow(unit.port)
        started = time.monotonic()
        with pytest.raises(orvalis.UnitTimeoutError):
            switches.view_bit(1, 3)
        assert time.monotonic() - started >= 0.9  # nothing came back before the time-out
        black_hole.restore()
        # TCP sends the request again on its own schedule (backing off while
        # nothing answered): the same session and card work again once it
        # gets through, and the late reply is never taken for a later call's.
        deadline = time.monotonic() + 15
        while True:
            try:
                assert switches.view_bit(1, 3) is True
                break
            except orvalis.UnitTimeoutError:
                assert time.monotonic() < deadline, "the session did not work again"
        switches.op_bit(1, 4, True)
        assert switches.view_sub(1, 1) == [(1 << 2) | (1 << 3)]
        assert session.connections == 1  # the unit never went: no reconnect


def test_a_card_number_from_before_the_reconnect_is_refused(unit: RestartableUnit) -> None:
    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0) as session:
        # A number the program keeps by itself, outside a Card of open_card.
        stale = orvalis.Card(session, session.open_specified_card(*SWITCHES))
        unit.kill()
        unit.start()
        session.reconnect()
        with pytest.raises(orvalis.CardError) as raised:
            stale.view_bit(1, 1)
        assert raised.value.code == 0x2007
        assert "open the card again" in raised.value.message
        stale.close()  # asks nothing of the unit
        with session.open_card(*SWITCHES) as again:
            again.op_bit(1, 2, True)
            assert again.view_bit(1, 2) is True


def test_a_reconnecting_session_raises_restarted_once_then_works(unit: RestartableUnit) -> None:
    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0, reconnect=10) as session:
        card = session.open_card(*SWITCHES)
        card.op_bit(1, 3, True)
        unit.kill()
        starting = unit.start_later(0.3)
        with pytest.raises(orvalis.UnitRestartedError) as raised:
            card.op_bit(1, 4, True)
        starting.join()
        assert isinstance(raised.value, orvalis.UnitConnectionError)
        assert raised.value.code == CLOSED
        assert 0.25 < raised.value.outage < 5
        assert "connected again" in str(raised.value)
        # The call was not made, and the restart turned every output off.
        assert card.view_sub(1, 1) == [0]
        card.op_bit(1, 4, True)
        assert card.view_sub(1, 1) == [1 << 3]
        assert session.connections == 2


def test_a_reconnecting_session_gives_up_after_its_bound_and_tries_again_later(unit: RestartableUnit) -> None:
    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0, reconnect=0.4) as session:
        card = session.open_card(*SWITCHES)
        unit.kill()
        started = time.monotonic()
        with pytest.raises(orvalis.UnitConnectionError) as raised:
            card.view_bit(1, 1)
        waited = time.monotonic() - started
        assert not isinstance(raised.value, orvalis.UnitRestartedError)
        assert raised.value.code == CLOSED
        assert 0.4 <= waited < 3
        unit.start()
        with pytest.raises(orvalis.UnitRestartedError):
            session.info  # a session-level call finds it too
        assert card.view_bit(1, 1) is False
        assert session.info.startswith("Simulated LXI unit")


def test_closing_a_reconnecting_session_whose_unit_is_gone_does_not_wait(unit: RestartableUnit) -> None:
    session = orvalis.connect("127.0.0.1", unit.port, timeout=1.0, reconnect=30)
    card = session.open_card(*SWITCHES)
    unit.kill()
    started = time.monotonic()
    with pytest.raises(orvalis.UnitConnectionError):
        card.close()
    assert card.number is None
    session.close()
    assert time.monotonic() - started < 1
    assert session.sid is None


def test_reconnect_is_refused_for_a_session_to_the_local_system(lab: SimpleNamespace) -> None:
    with orvalis.connect_local() as local:
        with pytest.raises(orvalis.Error) as raised:
            local.reconnect()
        assert raised.value.code == 0x1011


def test_a_card_whose_opening_again_found_the_unit_gone_is_opened_on_the_next_try(
        unit: RestartableUnit, monkeypatch: pytest.MonkeyPatch) -> None:
    # The first reconnect "succeeds" without connecting, as when the unit
    # drops the new connection at once: opening the card again then finds
    # the connection closed, and the session tries again.
    lib = orvalis._lib.tavren()
    real = lib.TAVREN_Reconnect
    tries = []

    def first_without_connecting(sid: int, timeout_ms: int) -> int:
        tries.append(sid)
        return 0 if len(tries) == 1 else real(sid, timeout_ms)

    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0, reconnect=10) as session:
        card = session.open_card(*SWITCHES)
        unit.kill()
        unit.start()
        monkeypatch.setattr(lib, "TAVREN_Reconnect", first_without_connecting)
        with pytest.raises(orvalis.UnitRestartedError):
            card.op_bit(1, 2, True)
        assert len(tries) == 2
        assert card.number is not None
        card.op_bit(1, 2, True)
        assert card.view_sub(1, 1) == [1 << 1]


def test_threads_sharing_a_reconnecting_session_reconnect_it_once(unit: RestartableUnit) -> None:
    with orvalis.connect("127.0.0.1", unit.port, timeout=1.0, reconnect=10) as session:
        cards = [session.open_card(*SWITCHES), session.open_card(*MATRIX)]
        seen: dict = {0: [], 1: []}
        go = threading.Event()

        def drive(index: int) -> None:
            go.wait()
            for _ in range(20):
                try:
                    cards[index].card_id()
                except orvalis.Error as error:
                    seen[index].append(type(error))

        threads = [threading.Thread(target=drive, args=(i,)) for i in (0, 1)]
        for thread in threads:
            thread.start()
        # Both threads' first calls find the unit gone (it is dead by then,
        # not dying), while it is away.
        unit.kill()
        starting = unit.start_later(0.3)
        go.set()
        for thread in threads:
            thread.join()
        starting.join()
        # Each thread's call that found the unit gone says it restarted, once;
        # one reconnect served both.
        assert seen == {0: [orvalis.UnitRestartedError], 1: [orvalis.UnitRestartedError]}
        assert session.connections == 2
