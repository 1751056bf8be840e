# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis.trace: the records of a traced session, in order, with what went each way."""

from __future__ import annotations

import json
import os
import pathlib
import threading
from types import SimpleNamespace
from typing import Any, Dict, List

import pytest

import orvalis

from conftest import SWITCHES
from orvalis._cards import TEXT_CAPACITY

Record = Dict[str, Any]


def read_records(path: pathlib.Path) -> List[Record]:
    """Every line of a trace file, each one JSON object."""
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def open_descriptors_to(path: pathlib.Path) -> List[str]:
    """This process's descriptors open on ``path``."""
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == str(path):
                found.append(fd)
        except OSError:
            pass
    return found


def traced_session(lab: SimpleNamespace) -> SimpleNamespace:
    """A session with card calls that work, one that fails and one that returns an array."""
    seen = SimpleNamespace()
    with orvalis.connect(lab.first, lab.session_port, timeout=2.0) as unit:
        seen.sid = unit.sid
        seen.free = unit.free_cards()
        with unit.open_card(*SWITCHES) as card:
            seen.card = card.number
            seen.card_id = card.card_id()
            with pytest.raises(orvalis.CardError) as failure:
                card.op_bit(99, 1, True)
            seen.failure = failure.value
            card.op_bit(1, 3, True)
            seen.words = card.view_sub(1, 1)
            card.op_bit(1, 3, False)
    return seen


def check_session(records: List[Record], lab: SimpleNamespace, seen: SimpleNamespace) -> None:
    """The records of traced_session, in order, equal to what was passed and returned."""
    assert [r["op"] for r in records[:1] + records[-1:]] == ["connect", "disconnect"]
    connect, calls, disconnect = records[0], records[1:-1], records[-1]
    assert connect["unit"] == lab.first and connect["port"] == lab.session_port
    assert connect["timeout_ms"] == 2000 and connect["sid"] == seen.sid and connect["status"] == 0
    assert disconnect["sid"] == seen.sid and disconnect["status"] == 0
    assert all(r["op"] == "call" and r["sid"] == seen.sid for r in calls)
    assert all(r["thread"] == threading.get_native_id() for r in records)

    count = len(seen.free)
    buses = [bus for bus, _ in seen.free]
    slots = [slot for _, slot in seen.free]
    # (name, args, results) in order; None: the call failed and has none.
    expected = [
        ("CountFreeCards", [], [count]),
        ("FindFreeCards", [count, count, count], [buses, slots]),
        ("OpenSpecifiedCard", list(SWITCHES), [seen.card]),
        ("CardId", [seen.card, TEXT_CAPACITY], [seen.card_id]),
        ("OpBit", [seen.card, 99, 1, 1], None),
        ("OpBit", [seen.card, 1, 3, 1], []),
        ("ViewSub", [seen.card, 1, 1], [seen.words]),
        ("OpBit", [seen.card, 1, 3, 0], []),
        ("CloseSpecifiedCard", [seen.card], []),
        ("CloseCards", [], []),
    ]
    assert [r["name"] for r in calls] == [name for name, _, _ in expected]
    for record, (name, args, results) in zip(calls, expected):
        assert record["args"] == args, name
        if results is None:
            assert "results" not in record, name
        else:
            assert record["results"] == results, name
            assert record["status"] == 0 and record["message"] == "", name
    failed = calls[4]
    assert failed["status"] == seen.failure.code == 4
    assert failed["message"] == seen.failure.message
    assert failed["function"] == "0x1000E"


def test_trace_to_a_file(lab: SimpleNamespace, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "calls.jsonl"
    path.write_text("an earlier trace\n")
    with orvalis.trace(path):
        seen = traced_session(lab)
        assert len(open_descriptors_to(path)) == 1
    check_session(read_records(path), lab, seen)
    assert seen.words == [1 << 2]
    # Off and closed after the block: a later call adds nothing.
    assert open_descriptors_to(path) == []
    size = path.stat().st_size
    with orvalis.connect(lab.first, lab.session_port) as unit:
        unit.count_free_cards()
    assert path.stat().st_size == size


def test_trace_to_a_callable(lab: SimpleNamespace, tmp_path: pathlib.Path) -> None:
    records: List[Record] = []
    with orvalis.trace(records.append):
        seen = traced_session(lab)
        orvalis.find_direct(lab.first, timeout=1.0)
    search = records.pop()
    check_session(records, lab, seen)
    assert search["op"] == "search" and search["method"] == "echo direct"
    assert search["unit"] == lab.first and search["port"] == lab.echo_port
    assert search["units"] == 1 and search["status"] == 0
    count = len(records)
    with orvalis.connect(lab.first, lab.session_port) as unit:
        unit.count_free_cards()
    assert len(records) == count


def test_one_trace_at_a_time(lab: SimpleNamespace, tmp_path: pathlib.Path) -> None:
    records: List[Record] = []
    with orvalis.trace(records.append):
        with pytest.raises(RuntimeError, match="already on"):
            with orvalis.trace(tmp_path / "inner.jsonl"):
                pass
        assert not (tmp_path / "inner.jsonl").exists()
        # The outer trace goes on.
        with orvalis.connect(lab.first, lab.session_port):
            pass
    assert [r["op"] for r in records] == ["connect", "call", "disconnect"]
    # Once it has ended, another may start.
    with orvalis.trace(tmp_path / "after.jsonl"):
        pass
    with pytest.raises(TypeError):
        orvalis.trace(42)  # type: ignore[arg-type]


def test_a_callable_that_raises(lab: SimpleNamespace) -> None:
    """The calls go on and the trace with them; the first error comes out at the end."""
    names: List[str] = []

    def receive(record: Record) -> None:
        names.append(record["op"])
        raise ValueError(f"bad record {len(names)}")

    with pytest.raises(ValueError, match="bad record 1"):
        with orvalis.trace(receive):
            with orvalis.connect(lab.first, lab.session_port) as unit:
                assert unit.count_free_cards() >= 0
    assert names == ["connect", "call", "call", "disconnect"]
