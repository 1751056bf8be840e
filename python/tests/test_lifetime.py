# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Context managers close cards and sessions, also when the block raises; dropped ones close when
collected or at exit, never twice."""

from __future__ import annotations

import gc
import json
import os
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace
from typing import Callable

import pytest

import orvalis

from conftest import ALL_CARDS, MATRIX, SWITCHES


class Boom(Exception):
    pass


def free_cards(lab: SimpleNamespace) -> list:
    """The unit's free cards as a separate session sees them."""
    with orvalis.connect(lab.first, lab.session_port) as observer:
        return observer.free_cards()


def test_open_switch_read_back_close(lab: SimpleNamespace) -> None:
    with orvalis.connect(lab.first, timeout=1.0) as unit:  # session port from the direct echo
        assert unit.port == lab.session_port
        with unit.open_card(*SWITCHES) as card:
            assert SWITCHES not in free_cards(lab)
            card.clear_sub(1)
            card.op_bit(1, 7, True)
            assert card.view_bit(1, 7) is True
            assert card.view_sub(1, 1) == [1 << 6]
            card.op_bit(1, 7, False)
            assert card.view_bit(1, 7) is False
        assert card.number is None
        assert SWITCHES in free_cards(lab)


def raise_in_card_block(lab: SimpleNamespace) -> None:
    with orvalis.connect(lab.first, lab.session_port) as unit, unit.open_card(*MATRIX):
        raise Boom()


def raise_in_session_block(lab: SimpleNamespace) -> None:
    with orvalis.connect(lab.first, lab.session_port) as unit:
        unit.open_card(*MATRIX)  # left to the session's close
        raise Boom()


def raise_in_resource_block(lab: SimpleNamespace) -> None:
    with orvalis.open_resource(f"TCPIP::{lab.first}::{MATRIX[0]}.{MATRIX[1]}::INST"):
        raise Boom()


@pytest.mark.parametrize("block", [raise_in_card_block, raise_in_session_block, raise_in_resource_block],
                         ids=lambda f: f.__name__)
def test_raising_block_frees_the_card(lab: SimpleNamespace, block: Callable[[SimpleNamespace], None]) -> None:
    assert MATRIX in free_cards(lab)
    with pytest.raises(Boom):
        block(lab)
    assert sorted(free_cards(lab)) == sorted(ALL_CARDS)


def test_session_is_closed_after_its_block(lab: SimpleNamespace) -> None:
    with orvalis.connect(lab.first, lab.session_port) as unit:
        pass
    assert unit.sid is None
    with pytest.raises(orvalis.Error) as raised:
        unit.card_count(40)
    assert raised.value.code == 0x1002


def test_session_facts(session: orvalis.Session) -> None:
    assert session.server_version > 0
    assert session.info == "Simulated LXI unit 1"
    assert session.card_count(40) == 1
    assert sorted(session.free_cards()) == sorted(ALL_CARDS)


def test_locked_gives_the_unit_back(lab: SimpleNamespace, session: orvalis.Session) -> None:
    with session.locked():
        with orvalis.connect(lab.first, lab.session_port) as other:
            with pytest.raises(orvalis.Error) as raised:
                other.open_cards()
            assert raised.value.code == 0x1023
    with orvalis.connect(lab.first, lab.session_port) as other:
        assert other.open_cards() == 3


def test_a_failing_close_does_not_hide_the_blocks_exception(lab: SimpleNamespace) -> None:
    with pytest.raises(Boom):
        with orvalis.connect(lab.first, lab.session_port) as unit:
            card = unit.open_card(*SWITCHES)
            with card:
                card.number = 999  # closing it now fails on the unit
                raise Boom()
    with pytest.raises(orvalis.CardError):
        with orvalis.connect(lab.first, lab.session_port) as unit, unit.open_card(*SWITCHES) as card:
            card.number = 999


def test_a_dropped_session_and_card_let_the_card_go(lab: SimpleNamespace) -> None:
    """Dropped without close() (a notebook cell run again), a session and its card are closed
    once collected: the unit frees the card at once. Closed by hand, they are not closed again."""
    records: list = []
    with orvalis.trace(records.append):
        dropped = orvalis.connect(lab.first, lab.session_port)
        card = dropped.open_card(*MATRIX)
        sid = dropped.sid
        assert MATRIX not in free_cards(lab)
        del dropped, card
        gc.collect()
        assert MATRIX in free_cards(lab)
        # A card dropped alone goes, its session stays open.
        with orvalis.connect(lab.first, lab.session_port) as kept:
            kept.open_card(*SWITCHES)  # dropped at once
            gc.collect()
            assert SWITCHES in free_cards(lab)
            assert kept.card_count(40) == 1
        # A card of open_resource takes its session with it.
        owned = orvalis.open_resource(f"TCPIP::{lab.first}::{MATRIX[0]}.{MATRIX[1]}::INST")
        assert MATRIX not in free_cards(lab)
        del owned
        gc.collect()
        assert MATRIX in free_cards(lab)
        # Closed by hand, then collected: its SID, which a later session may be given, is not
        # disconnected a second time.
        closed = orvalis.connect(lab.first, lab.session_port)
        closed_card = closed.open_card(*MATRIX)
        closed_card.close()
        closed.close()
        holder = orvalis.connect(lab.first, lab.session_port)
        held = holder.open_card(*MATRIX)
        del closed, closed_card
        gc.collect()
        assert MATRIX not in free_cards(lab)
        assert held.view_bit(1, 1) is False
        holder.close()
    # Every session disconnected once, the dropped one among them; every card closed once.
    connects = [r for r in records if r["op"] == "connect"]
    disconnects = [r for r in records if r["op"] == "disconnect"]
    assert sid in [r["sid"] for r in disconnects]
    assert len(disconnects) == len(connects)
    assert all(r["status"] == 0 for r in disconnects)
    closes = [r for r in records if r["op"] == "call" and r["name"] == "CloseSpecifiedCard"]
    assert closes and all(r["status"] == 0 for r in closes)


def test_a_session_left_open_at_exit_is_closed_cleanly(lab: SimpleNamespace, tmp_path: Path) -> None:
    """At interpreter exit a session left open closes its cards and disconnects, once: the trace,
    left on too, ends with the card closed and the session disconnected."""
    trace = tmp_path / "exit.jsonl"
    program = ("import orvalis, sys\n"
               "orvalis.trace(sys.argv[1]).__enter__()\n"
               "unit = orvalis.connect(sys.argv[2], int(sys.argv[3]))\n"
               "card = unit.open_card(1, 6)\n"
               "resource = orvalis.open_resource(f'TCPIP::{sys.argv[2]}::1.5::INST', port=int(sys.argv[3]))\n"
               "print(unit.sid, card.number, resource.session.sid)\n")
    package = str(Path(orvalis.__file__).resolve().parents[1])
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))}
    done = subprocess.run([sys.executable, "-c", program, str(trace), lab.first, str(lab.session_port)],
                          capture_output=True, text=True, timeout=60, check=False, env=env)
    assert (done.returncode, done.stderr) == (0, "")
    sid, number, other = (int(word) for word in done.stdout.split())
    records = [json.loads(line) for line in trace.read_text(encoding="utf-8").splitlines()]
    disconnects = [(r["sid"], r["status"]) for r in records if r["op"] == "disconnect"]
    assert sorted(disconnects) == sorted([(sid, 0), (other, 0)])
    closes = [(r["sid"], r["args"], r["status"]) for r in records
              if r["op"] == "call" and r["name"] == "CloseSpecifiedCard"]
    assert (sid, [number], 0) in closes and len(closes) == 2
    assert sorted(free_cards(lab)) == sorted(ALL_CARDS)
