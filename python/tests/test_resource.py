# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Resource strings: parsing, bad strings, and opening a card by one."""

from __future__ import annotations

from types import SimpleNamespace

import pytest

import orvalis

from conftest import SWITCHES


@pytest.mark.parametrize("text, parsed", [
    ("TCPIP::10.77.1.1::1.5::INST", ("10.77.1.1", 1, 5)),
    ("tcpip0::unit-7.local::2.13::INSTR", ("unit-7.local", 2, 13)),
    ("  TCPIP::10.0.0.2::0.0::INST ", ("10.0.0.2", 0, 0)),
    ("PXI::3.4::INST", ("", 3, 4)),
    ("TCPIP::pxi::1.5::INST", ("", 1, 5)),
])
def test_parses(text: str, parsed: tuple) -> None:
    assert orvalis.parse_resource(text) == parsed


@pytest.mark.parametrize("text", [
    "", "TCPIP", "TCPIP::10.77.1.1::1::INST", "TCPIP::::1.5::INST", "TCPIP::10.77.1.1::1.5",
    "GPIB0::1::INSTR", "TCPIP::10.77.1.1::-1.5::INST", "TCPIP::10.77.1.1::1.5::INST extra",
    "TCPIP::10.77.1.1::1.5.6::INST", "TCPIP::10.77.1.1::99999999999.5::INST", "TCPIP::a b::1.5::INST",
])
def test_rejects(text: str) -> None:
    with pytest.raises(ValueError):
        orvalis.parse_resource(text)


def test_open_resource_opens_the_card_and_closes_its_session(lab: SimpleNamespace) -> None:
    with orvalis.open_resource(f"TCPIP::{lab.first}::{SWITCHES[0]}.{SWITCHES[1]}::INST") as card:
        assert card.card_loc() == SWITCHES
        session = card.session
    assert card.number is None and session.sid is None


def test_open_resource_of_a_missing_card_closes_its_session(lab: SimpleNamespace) -> None:
    with pytest.raises(orvalis.CardError):
        orvalis.open_resource(f"TCPIP::{lab.first}::9.9::INST")
    with orvalis.connect(lab.first, lab.session_port) as unit:
        assert len(unit.free_cards()) == 3
