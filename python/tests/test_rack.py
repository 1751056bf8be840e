# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis.Rack against two units of the lab: paths by name, refusals, the relays as cards see them."""

from __future__ import annotations

import gc
import os
import subprocess
import sys
import threading
from pathlib import Path
from types import SimpleNamespace
from typing import Iterator, List

import pytest

import orvalis
from orvalis._errors import message as _bridge_message

from conftest import MATRIX, SWITCHES
from test_reconnect import restartable_unit

# The first unit's matrix (4 x 8) and the second unit's multiplexer (sub-unit
# 2 of its switch card), joined by a cable from column 8 to the common.
RACK = """\
wires = [["BUS_A", "MUX_COM"]]
exclusions = [["SCOPE", "PROBE"]]

[units]
a = {{ address = "{first}:{port}" }}
b = {{ {second} }}

[cards]
mx  = {{ unit = "a", bus = {mx_bus}, slot = {mx_slot}, id = "40-520" }}
mux = {{ unit = "b", bus = {sw_bus}, slot = {sw_slot} }}

[channels]
DMM_HI  = {{ card = "mx", sub = 1, row = 1, source = true }}
GEN     = {{ card = "mx", sub = 1, row = 2, source = true }}
DUT1    = {{ card = "mx", sub = 1, column = 1 }}
BUS_A   = {{ card = "mx", sub = 1, column = 8, configuration = true }}
MUX_COM = {{ card = "mux", sub = 2, common = true, configuration = true }}
SCOPE   = {{ card = "mux", sub = 2, channel = 1 }}
PROBE   = {{ card = "mux", sub = 2, channel = 2 }}
"""


def write_rack(lab: SimpleNamespace, path: Path, second: str) -> Path:
    path.write_text(RACK.format(first=lab.first, port=lab.session_port, second=second, mx_bus=MATRIX[0],
                                mx_slot=MATRIX[1], sw_bus=SWITCHES[0], sw_slot=SWITCHES[1]))
    return path


@pytest.fixture
def rack_file(lab: SimpleNamespace, tmp_path: Path) -> Path:
    """The second unit by its address (its session port asked of it by echo)."""
    return write_rack(lab, tmp_path / "rack.toml", f'address = "{lab.addresses[1]}"')


@pytest.fixture
def rack(rack_file: Path) -> Iterator[orvalis.Rack]:
    """The rack, every card cleared; cleared again afterwards."""
    with orvalis.Rack(rack_file) as opened:
        opened.clear()
        yield opened
    with orvalis.Rack(rack_file) as after:
        after.clear()


def test_unit_found_by_its_serial(lab: SimpleNamespace, tmp_path: Path) -> None:
    path = write_rack(lab, tmp_path / "serial.toml", 'serial = "SIM-2"')
    with orvalis.Rack(path, read_only=True) as rack:
        assert rack.can_connect("DMM_HI", "SCOPE") in ("available", "exists")
    missing = write_rack(lab, tmp_path / "missing.toml", 'serial = "NO-SUCH-UNIT"')
    with pytest.raises(orvalis.RackError) as failed:
        orvalis.Rack(missing)
    assert failed.value.details == "unit b: no unit with serial NO-SUCH-UNIT answered the echo search"


def test_connect_by_name_across_two_units(rack: orvalis.Rack, rack_file: Path, lab: SimpleNamespace) -> None:
    assert rack.can_connect("DMM_HI", "SCOPE") == "available"
    assert rack.connect("DMM_HI", "SCOPE") == ["DMM_HI", "BUS_A", "MUX_COM", "SCOPE"]
    assert rack.can_connect("DMM_HI", "SCOPE") == "exists"
    assert rack.paths() == [("DMM_HI", "SCOPE", ["BUS_A", "MUX_COM"])]
    assert rack.path("SCOPE", "DMM_HI") == (["SCOPE", "MUX_COM", "BUS_A", "DMM_HI"],
                                           ["mux/2 bit 1", "mx/1 crosspoint 1,8"])
    assert rack.stray() == []
    # Another opening of the rack reads the same paths from the cards.
    with orvalis.Rack(rack_file, read_only=True) as other:
        assert other.paths() == [("DMM_HI", "SCOPE", ["BUS_A", "MUX_COM"])]
    # And the cards themselves, asked one relay at a time.
    rack.close()
    with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
        with unit.open_card(*MATRIX, read_only=True) as matrix:
            assert matrix.view_crosspoint(1, 1, 8) == 1
            assert matrix.view_crosspoint(1, 1, 1) == 0
    with orvalis.connect(lab.addresses[1], lab.session_port, timeout=2.0) as unit:
        with unit.open_card(*SWITCHES, read_only=True) as switches:
            assert switches.view_bit(2, 1) == 1
    with orvalis.Rack(rack_file) as again:
        again.disconnect("SCOPE", "DMM_HI")
        assert again.paths() == []


@pytest.mark.parametrize(
    "before, a, b, status, why",
    [
        ([("DMM_HI", "DUT1")], "GEN", "DUT1", "source-conflict",
         "joining GEN and DUT1 would put sources DMM_HI and GEN in one net"),
        ([("DMM_HI", "SCOPE")], "GEN", "PROBE", "excluded",
         "PROBE and SCOPE are in one exclusion, and SCOPE is in a closed path"),
        ([("DMM_HI", "SCOPE")], "DMM_HI", "SCOPE", "exists", "DMM_HI->BUS_A->MUX_COM->SCOPE is closed already"),
        ([], "DMM_HI", "BUS_A", "not-an-endpoint", "BUS_A is a configuration channel: it only builds paths"),
        ([], "DMM_HI", "NOWHERE", "unknown-channel", "NOWHERE is not a channel of the rack"),
        ([], "DUT1", "SCOPE", "no-path", "no relays and wires join DUT1 and SCOPE"),
        ([], "SCOPE", "SCOPE", "same-channel", "SCOPE is named twice: a path joins two channels"),
        ([("GEN", "PROBE")], "DMM_HI", "GEN", "source-conflict", "DMM_HI and GEN are both sources"),
    ],
)
def test_refusal_raises_path_error_and_moves_nothing(rack: orvalis.Rack, before: list, a: str, b: str,
                                                     status: str, why: str) -> None:
    for x, y in before:
        rack.connect(x, y)
    paths = rack.paths()
    with pytest.raises(orvalis.PathError) as refused:
        rack.connect(a, b)
    assert refused.value.status == status
    assert refused.value.details == f"{a} to {b}: {status}: {why}"
    assert isinstance(refused.value, orvalis.Error)
    assert rack.can_connect(a, b) == status
    rack.refresh()
    assert rack.paths() == paths
    assert rack.stray() == []


@pytest.mark.parametrize(
    "a, b, status",
    [("DMM_HI", "NOWHERE", "unknown-channel"), ("DMM_HI", "BUS_A", "not-an-endpoint"),
     ("DUT1", "SCOPE", "no-path")],
)
def test_path_refusal_carries_its_status(rack: orvalis.Rack, a: str, b: str, status: str) -> None:
    # The status comes as a number from the library, whatever the details' text says.
    with pytest.raises(orvalis.PathError) as refused:
        rack.path(a, b)
    assert refused.value.status == status
    assert refused.value.details.startswith(f"{a} to {b}")


def test_disconnect_and_clear(rack: orvalis.Rack) -> None:
    rack.connect("DMM_HI", "DUT1")
    rack.connect("GEN", "PROBE")
    assert [p[:2] for p in rack.paths()] == [("DMM_HI", "DUT1"), ("GEN", "PROBE")]
    rack.disconnect("DUT1", "DMM_HI")
    with pytest.raises(orvalis.PathError) as refused:
        rack.disconnect("DUT1", "DMM_HI")
    assert refused.value.status == "no-path"
    with pytest.raises(orvalis.PathError) as not_closed:
        rack.path("DMM_HI", "DUT1")
    assert not_closed.value.status == "no-path"
    assert str(not_closed.value) == "DMM_HI to DUT1: no-path: no closed path joins DMM_HI and DUT1"
    rack.clear()
    rack.refresh()
    assert rack.paths() == []
    assert rack.stray() == []


def test_channel_table(rack: orvalis.Rack) -> None:
    channels = {c.name: c for c in rack.channels()}
    assert sorted(channels) == ["BUS_A", "DMM_HI", "DUT1", "GEN", "MUX_COM", "PROBE", "SCOPE"]
    assert channels["DMM_HI"] == orvalis.Channel("DMM_HI", "a", "mx", 1, "row 1", True, False)
    assert channels["MUX_COM"].terminal == "common"
    assert channels["MUX_COM"].configuration


def test_rack_file_mistake_names_its_place(tmp_path: Path) -> None:
    path = tmp_path / "bad.toml"
    path.write_text('[units]\nu = { address = "127.0.0.1:9" }\n[cards]\n[channels]\nX = { card = "none", sub = 1, row = 1 }\n')
    with pytest.raises(orvalis.RackError) as failed:
        orvalis.Rack(path)
    assert not isinstance(failed.value, orvalis.PathError)
    assert failed.value.details == f'{path}:5:14: channel X: card "none" is not in [cards]'


def test_unreadable_rack_file_says_why(tmp_path: Path) -> None:
    with pytest.raises(orvalis.RackError) as failed:
        orvalis.Rack(tmp_path / "none.toml")
    assert failed.value.details == f"{tmp_path / 'none.toml'}: cannot be read: No such file or directory"


def calls_to(unit_port: int, records: List[dict]) -> int:
    """The card calls to a unit on 127.0.0.1 before the rack closes its cards."""
    return sum(1 for r in records if r.get("op") == "call" and r.get("unit") == "127.0.0.1"
               and r.get("port") == unit_port and r.get("name") != "CloseSpecifiedCard")


def test_connect_that_loses_a_unit_names_what_may_be_closed(lab: SimpleNamespace, tmp_path: Path) -> None:
    """The second unit, a unitsim of its own, takes the multiplexer bit and then closes the connection
    instead of answering its read-back: the connect fails, the first unit's crosspoint is opened again,
    and the error says that the bit may be closed on the second unit, which it is."""
    # How many card calls opening the rack and the connect make on the second unit.
    with restartable_unit() as clean:
        path = write_rack(lab, tmp_path / "count.toml", f'address = "127.0.0.1:{clean.port}"')
        records: List[dict] = []
        with orvalis.trace(records.append):
            with orvalis.Rack(path) as counted:
                counted.connect("DMM_HI", "SCOPE")
        calls = calls_to(clean.port, records)
        with orvalis.Rack(path) as cleared:
            cleared.clear()
    assert calls > 2
    with restartable_unit({"clean_requests": calls - 1, "close_instead_of_reply": True}) as faulty:
        path = write_rack(lab, tmp_path / "faulty.toml", f'address = "127.0.0.1:{faulty.port}"')
        with orvalis.Rack(path) as rack:
            with pytest.raises(orvalis.RackError) as failed:
                rack.connect("DMM_HI", "SCOPE")
            assert not isinstance(failed.value, orvalis.PathError)
            assert failed.value.details.startswith("mux/2 bit 1: the card library answered 0x")
            assert f"on unit b (127.0.0.1:{faulty.port}) these may be closed: mux/2 bit 1" in failed.value.details
        # Read through sessions of the test's own: the crosspoint open again, the bit closed.
        with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
            with unit.open_card(*MATRIX, read_only=True) as matrix:
                assert matrix.view_crosspoint(1, 1, 8) == 0
        with orvalis.connect("127.0.0.1", faulty.port, timeout=2.0) as unit:
            with unit.open_card(*SWITCHES, read_only=True) as switches:
                assert switches.view_bit(2, 1) == 1


def test_connect_returns_the_path_it_closed_without_another_call(rack: orvalis.Rack) -> None:
    """The path comes from the connect itself: no card call follows it."""
    records: List[dict] = []
    with orvalis.trace(records.append):
        assert rack.connect("DMM_HI", "DUT1") == ["DMM_HI", "DUT1"]
    names = [r.get("name") for r in records if r.get("op") == "call"]
    # The matrix's whole word written and read back: one call each.
    assert names == ["WriteSub", "ViewSub"]


def test_hostile_rack_file_is_refused_on_a_small_stack(tmp_path: Path) -> None:
    """A key dotted 40,000 times deep, opened on a thread with a stack of 1 MB (Windows' default):
    refused with its place before the TOML parser would recurse that deep."""
    path = tmp_path / "deep.toml"
    path.write_text("a" + ".a" * 40000 + " = 1\n")
    outcome: dict = {}

    def open_it() -> None:
        try:
            orvalis.Rack(path)
        except orvalis.RackError as failed:
            outcome["error"] = failed

    previous = threading.stack_size(1 << 20)
    try:
        thread = threading.Thread(target=open_it)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert outcome["error"].details.startswith(f"{path}:1:18: nested deeper than 8 levels")


def free_cards(lab: SimpleNamespace, unit: int) -> list:
    """A unit's free cards as a session of the test's own sees them."""
    with orvalis.connect(lab.addresses[unit], lab.session_port, timeout=2.0) as observer:
        return observer.free_cards()


def test_dropped_rack_lets_its_cards_go(rack_file: Path, lab: SimpleNamespace) -> None:
    """A Rack dropped without close() (a notebook cell run again) frees its cards once collected."""
    dropped = orvalis.Rack(rack_file)
    assert MATRIX not in free_cards(lab, 0)
    del dropped
    gc.collect()
    assert MATRIX in free_cards(lab, 0)
    assert SWITCHES in free_cards(lab, 1)
    with orvalis.Rack(rack_file) as again:
        assert again.can_connect("DMM_HI", "SCOPE") in ("available", "exists")
    # Closed by hand, it is not closed a second time when collected.
    closed = orvalis.Rack(rack_file)
    closed.close()
    holder = orvalis.Rack(rack_file)
    del closed
    gc.collect()
    assert MATRIX not in free_cards(lab, 0)
    holder.close()


def test_rack_left_open_at_exit_is_closed_cleanly(rack_file: Path, lab: SimpleNamespace) -> None:
    program = ("import orvalis, sys\n"
               "rack = orvalis.Rack(sys.argv[1])\n"
               "print(rack.can_connect('DMM_HI', 'SCOPE'))\n")
    package = str(Path(orvalis.__file__).resolve().parents[1])
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))}
    done = subprocess.run([sys.executable, "-c", program, str(rack_file)], capture_output=True, text=True,
                          timeout=60, check=False, env=env)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout in ("available\n", "exists\n")
    assert MATRIX in free_cards(lab, 0)


def test_card_in_use_says_who_can_hold_it(rack_file: Path, lab: SimpleNamespace) -> None:
    in_use = _bridge_message(0x1020)
    with orvalis.Rack(rack_file):
        with pytest.raises(orvalis.RackError) as failed:
            orvalis.Rack(rack_file)
    assert in_use in failed.value.details
    assert failed.value.hint.startswith(f"This process has 1 other Rack(s) open ({rack_file})")
    assert "gc.collect()" in failed.value.hint
    assert failed.value.hint in str(failed.value)
    # Held by a session, with no other Rack open here.
    with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit, unit.open_card(*MATRIX):
        with pytest.raises(orvalis.RackError) as failed:
            orvalis.Rack(rack_file)
    assert in_use in failed.value.details
    assert failed.value.hint.startswith("No Rack of this process is open, so another client holds the card")
    # Other failures carry no such hint.
    missing = write_rack(lab, rack_file.parent / "missing.toml", 'serial = "NO-SUCH-UNIT"')
    with pytest.raises(orvalis.RackError) as failed:
        orvalis.Rack(missing)
    assert failed.value.hint == ""
