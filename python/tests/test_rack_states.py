# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis.Rack's whole configurations against two units of the lab: named states, scans and the
relays' wear, the relays read back through sessions of the test's own."""

from __future__ import annotations

import asyncio
import json
import os
import warnings
from pathlib import Path
from types import SimpleNamespace
from typing import Iterator, List, Set, Tuple

import pytest

import orvalis
import orvalis.aio

from conftest import MATRIX, SWITCHES
from test_rack import RACK

STATES = """
[states]
idle = []
dut1 = [["DMM_HI", "DUT1"]]
scope = [["GEN", "SCOPE"]]
both = [["DMM_HI", "DUT1"], ["GEN", "SCOPE"]]
"""


@pytest.fixture
def rack_file(lab: SimpleNamespace, tmp_path: Path) -> Path:
    path = tmp_path / "states.toml"
    path.write_text(RACK.format(first=lab.first, port=lab.session_port,
                                second=f'address = "{lab.addresses[1]}:{lab.session_port}"',
                                mx_bus=MATRIX[0], mx_slot=MATRIX[1], sw_bus=SWITCHES[0],
                                sw_slot=SWITCHES[1]) + STATES)
    return path


@pytest.fixture
def rack(rack_file: Path) -> Iterator[orvalis.Rack]:
    with orvalis.Rack(rack_file) as opened:
        opened.clear()
        yield opened
    with orvalis.Rack(rack_file) as after:
        after.clear()


def closed(lab: SimpleNamespace) -> Tuple[Set[Tuple[int, int]], Set[int]]:
    """The matrix's closed crosspoints on the first unit and the multiplexer's closed channels on
    the second, read through sessions of the test's own (the rack may hold the cards)."""
    with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
        with unit.open_card(*MATRIX, read_only=True) as matrix:
            crosspoints = {(r, c) for r in range(1, 5) for c in range(1, 9) if matrix.view_crosspoint(1, r, c)}
    with orvalis.connect(lab.addresses[1], lab.session_port, timeout=2.0) as unit:
        with unit.open_card(*SWITCHES, read_only=True) as switches:
            channels = {n for n in range(1, 9) if switches.view_bit(2, n)}
    return crosspoints, channels


def card_ops(lab: SimpleNamespace) -> int:
    """The operations the two cards have counted themselves."""
    total = 0
    for address, card in ((lab.addresses[0], MATRIX), (lab.addresses[1], SWITCHES)):
        with orvalis.connect(address, lab.session_port, timeout=2.0) as unit:
            with unit.open_card(*card, read_only=True) as opened:
                total += opened.card_ops_count()
    return total


def test_states_are_listed_applied_and_known(rack: orvalis.Rack, lab: SimpleNamespace) -> None:
    assert rack.states() == [("both", [("DMM_HI", "DUT1"), ("GEN", "SCOPE")]), ("dut1", [("DMM_HI", "DUT1")]),
                             ("idle", []), ("scope", [("GEN", "SCOPE")])]
    assert rack.current_state() == "idle"
    rack.apply_state("both")
    assert rack.current_state() == "both"
    assert closed(lab) == ({(1, 1), (2, 8)}, {1})
    ops = card_ops(lab)
    rack.apply_state("scope")  # DMM_HI to DUT1 opens; the scope's path stays
    assert card_ops(lab) - ops == 1
    assert closed(lab) == ({(2, 8)}, {1})
    assert rack.paths() == [("GEN", "SCOPE", ["BUS_A", "MUX_COM"])]
    rack.apply_state("scope")
    assert card_ops(lab) - ops == 1
    with pytest.raises(orvalis.PathError) as refused:
        rack.apply_state("nowhere")
    assert refused.value.status == "unknown-state"
    assert refused.value.details.startswith("state nowhere: unknown-state: the rack file has no state")
    rack.connect("DMM_HI", "DUT1")
    assert rack.current_state() == "both"
    rack.disconnect("GEN", "SCOPE")
    assert rack.current_state() == "dut1"


def test_an_impossible_state_is_refused_with_its_place(rack_file: Path) -> None:
    text = rack_file.read_text() + 'bad = [["DMM_HI", "SCOPE"], ["GEN", "PROBE"]]\n'
    rack_file.write_text(text)
    line = text.count("\n")
    with pytest.raises(orvalis.RackError) as refused:
        orvalis.Rack(rack_file)
    assert refused.value.details.startswith(
        f"{rack_file}:{line}:29: state bad: GEN to PROBE: excluded: PROBE and SCOPE are in one exclusion")


def test_a_scan_visits_each_step_alone(rack: orvalis.Rack, lab: SimpleNamespace) -> None:
    seen: List[Tuple[int, str, str, Tuple[Set[Tuple[int, int]], Set[int]]]] = []
    for step in rack.scan([("DMM_HI", "DUT1"), ("DMM_HI", "SCOPE"), ("DMM_HI", "PROBE")], dwell=0.001):
        seen.append((step.step, step.a, step.b, closed(lab)))
    assert seen == [(0, "DMM_HI", "DUT1", ({(1, 1)}, set())),
                    (1, "DMM_HI", "SCOPE", ({(1, 8)}, {1})),
                    (2, "DMM_HI", "PROBE", ({(1, 8)}, {2}))]
    assert closed(lab) == (set(), set())


def test_a_scan_left_by_an_exception_or_a_break_opens_its_relays(rack: orvalis.Rack, lab: SimpleNamespace) -> None:
    rack.connect("GEN", "SCOPE")  # beside the scan, left as it is
    with pytest.raises(KeyError):
        for step in rack.scan([("DMM_HI", "DUT1"), ("GEN", "DUT1")]):
            assert closed(lab) == ({(1, 1), (2, 8)}, {1})
            raise KeyError(step.b)
    assert closed(lab) == ({(2, 8)}, {1})
    with rack.scan([("DMM_HI", "DUT1")] * 1) as steps:
        for _ in steps:
            break
    assert closed(lab) == ({(2, 8)}, {1})
    # A change while the scan runs is refused; the scan goes on.
    for step in rack.scan([("DMM_HI", "DUT1")]):
        with pytest.raises(orvalis.RackError) as busy:
            rack.disconnect("GEN", "SCOPE")
        assert busy.value.code == 0x300F
    # A scan the rules refuse moves nothing: PROBE and SCOPE exclude each other.
    with pytest.raises(orvalis.PathError) as refused:
        rack.scan([("DMM_HI", "DUT1"), ("DMM_HI", "PROBE")])
    assert refused.value.status == "excluded"
    assert refused.value.details.startswith("step 2, DMM_HI to PROBE: excluded: ")
    assert closed(lab) == ({(2, 8)}, {1})


def test_a_failing_step_stops_the_scan(rack_file: Path, lab: SimpleNamespace) -> None:
    with orvalis.Rack(rack_file) as clearing:
        clearing.clear()
    with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
        with unit.open_card(*MATRIX) as matrix:
            matrix.mask_crosspoint(1, 2, 1, True)  # GEN to DUT1 cannot close
    try:
        with orvalis.Rack(rack_file) as again:
            steps = []
            with pytest.raises(orvalis.RackError) as failed:
                for step in again.scan([("DMM_HI", "SCOPE"), ("GEN", "DUT1"), ("DMM_HI", "DUT1")]):
                    steps.append(step.step)
            assert steps == [0]
            assert failed.value.code == 0x3008
            assert failed.value.details.startswith("step 2, GEN to DUT1: mx/1 crosspoint 2,1: the card library "
                                                   "answered 0x001E")
            assert "the scan's relays are open again; no relay of the rack is closed" in failed.value.details
            assert closed(lab) == (set(), set())
    finally:
        with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
            with unit.open_card(*MATRIX) as matrix:
                matrix.clear_mask(1)


def test_wear_counts_the_relays_moved(rack: orvalis.Rack, lab: SimpleNamespace) -> None:
    cards, relays = rack.wear()
    before = {card.card: card.counted for card in cards}
    ops = card_ops(lab)
    rack.apply_state("both")
    rack.apply_state("scope")
    for _ in rack.scan([("DMM_HI", "DUT1"), ("GEN", "DUT1")]):
        pass
    rack.apply_state("idle")
    cards, relays = rack.wear()
    moved = sum(card.counted for card in cards) - sum(before.values())
    assert moved == card_ops(lab) - ops
    assert {card.card for card in cards} == {"mx", "mux"}
    assert all(card.card_ops is not None for card in cards)
    crosspoint = next(r for r in relays if r.relay == "mx/1 crosspoint 1,1")
    assert crosspoint.channels == ["DMM_HI", "DUT1"]
    assert crosspoint.card == "mx"
    assert relays == sorted(relays, key=lambda r: -r.operations)


def test_a_relay_near_its_rated_life_warns_at_open(rack_file: Path, lab: SimpleNamespace) -> None:
    text = rack_file.read_text().replace('id = "40-520" }', 'id = "40-520", life = 1000 }')
    rack_file.write_text(text)
    with orvalis.Rack(rack_file, read_only=True) as probe:
        cards, _ = probe.wear()
    key = next(card.id for card in cards if card.card == "mx")
    ledger = Path(os.environ["XDG_STATE_HOME"]) / "orvalis" / "wear" / (key.replace(",", "%2C") + ".json")
    ledger.parent.mkdir(parents=True, exist_ok=True)
    ledger.write_text(json.dumps({"card": key, "relays": [{"sub": 1, "bit": 8, "count": 900}]}))
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with orvalis.Rack(rack_file, read_only=True) as opened:
                assert opened.warnings() == [
                    f"card mx ({key}): mx/1 crosspoint 1,8 has made 900 operations, 90% of its rated life of 1000"]
        assert [type(w.message) for w in caught] == [orvalis.RackWarning]
        assert "90% of its rated life" in str(caught[0].message)
    finally:
        ledger.unlink()


def test_states_and_scans_awaited(rack_file: Path, lab: SimpleNamespace) -> None:
    async def main() -> List[str]:
        visited = []
        async with orvalis.aio.open_rack(rack_file) as rack:
            await rack.clear()
            await rack.apply_state("dut1")
            assert await rack.current_state() == "dut1"
            async for step in rack.scan([("GEN", "SCOPE"), ("GEN", "PROBE")]):
                visited.append(step.b)
                assert (await rack.paths())[-1][1] == step.b
            # Left early: the scan's relays open, the state's stay.
            async for step in rack.scan([("GEN", "SCOPE"), ("GEN", "PROBE")]):
                break
            assert await rack.current_state() == "dut1"
            await rack.apply_state("idle")
        return visited

    assert asyncio.run(main()) == ["SCOPE", "PROBE"]
    assert closed(lab) == (set(), set())
