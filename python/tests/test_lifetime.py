# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Context managers close cards and sessions, also when the block raises."""

from __future__ import annotations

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
