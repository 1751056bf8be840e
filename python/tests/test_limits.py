# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Counts a unit reports, held to what a real unit or card can have."""

from __future__ import annotations

import re
from pathlib import Path
from typing import List

import pytest

import orvalis

LIMITS_H = Path(__file__).resolve().parents[2] / "protocol" / "include" / "lxi" / "card_limits.h"


def test_limits_are_the_c_sides() -> None:
    text = LIMITS_H.read_text()
    found = {name: int(value) for name, value in re.findall(r"uint32_t (kMax\w+) = (\d+);", text)}
    assert found == {"kMaxFreeCards": orvalis.MAX_FREE_CARDS, "kMaxSubunits": orvalis.MAX_SUBUNITS,
                     "kMaxSubunitBits": orvalis.MAX_SUBUNIT_BITS}


class ScriptedSession(orvalis.Session):
    """A session whose unit reports a given free-card count; it records what is asked of it."""

    def __init__(self, count: int) -> None:
        super().__init__(1, "10.77.1.9", 9900)
        self.count = count
        self.asked: List[int] = []

    def count_free_cards(self) -> int:  # type: ignore[override]
        return self.count

    def find_free_cards(self, count: int) -> object:  # type: ignore[override]
        self.asked.append(count)
        return type("Found", (), {"buses": [1] * count, "slots": list(range(1, count + 1))})()


@pytest.mark.parametrize("count", [orvalis.MAX_FREE_CARDS + 1, 0xFFFFFFFF])
def test_free_cards_beyond_the_limit_raise_without_asking_for_the_list(count: int) -> None:
    unit = ScriptedSession(count)
    with pytest.raises(orvalis.CountError) as raised:
        unit.free_cards()
    assert unit.asked == []
    assert raised.value.count == count
    assert raised.value.code == 0x100F
    assert str(raised.value).startswith(f"unit 10.77.1.9 reports {count} free cards; at most 126")
    assert isinstance(raised.value, orvalis.Error)


@pytest.mark.parametrize("count", [0, 3, orvalis.MAX_FREE_CARDS])
def test_free_cards_within_the_limit_are_listed(count: int) -> None:
    unit = ScriptedSession(count)
    assert len(unit.free_cards()) == count
    assert unit.asked == ([count] if count else [])
