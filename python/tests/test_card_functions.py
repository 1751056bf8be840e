# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Every card function called once through the generated methods, against the simulator."""

from __future__ import annotations

import math
from types import SimpleNamespace
from typing import Any, Callable, List, NamedTuple, Tuple

import pytest

import orvalis

from conftest import ANALOG, MATRIX, SWITCHES


class Case(NamedTuple):
    """Calls ``method(*args)`` on ``target`` ("session" or a card of the ``cards`` fixture) after
    the ``setup`` calls, and checks the result with ``check(result, cards)``."""

    method: str
    target: str
    args: Tuple[Any, ...]
    check: Callable[[Any, SimpleNamespace], bool]
    setup: Tuple[Tuple[str, str, Tuple[Any, ...]], ...] = ()


def equals(value: Any) -> Callable[[Any, SimpleNamespace], bool]:
    return lambda result, _: result == value


def close(value: float) -> Callable[[Any, SimpleNamespace], bool]:
    return lambda result, _: math.isclose(result, value, rel_tol=1e-6)


def then(target: str, method: str, args: Tuple[Any, ...], value: Any) -> Callable[[Any, SimpleNamespace], bool]:
    """The call returned None and a later read-back gives ``value``."""
    return lambda result, cards: result is None and getattr(getattr(cards, target), method)(*args) == value


def is_card_number(result: Any, _: SimpleNamespace) -> bool:
    return isinstance(result, int) and result >= 1


# Switches: sub 1 a 16-bit switch, sub 2 an 8-way mux, input sub 1 reads 0xA5.
# Matrix: sub 1 is 4 rows by 8 columns. Analog: sub 1 attenuator (5 pads of
# 1 dB), sub 2 power supply (30 V, 1 A), sub 3 resistor (0..1000 ohms in 0.5).
CASES: List[Case] = [
    Case("card_id", "switches", (), equals("40-110-021,SIM1001,1.00")),
    Case("card_loc", "analog", (), equals(ANALOG)),
    Case("card_ops_count", "switches", (), lambda n, c: n > 0, (("switches", "op_bit", (1, 2, True)),)),
    Case("clear_all", "session", (), then("switches", "view_sub", (1, 1), [0]), (("switches", "op_bit", (1, 4, True)),)),
    Case("clear_card", "switches", (), then("switches", "view_bit", (1, 4), False), (("switches", "op_bit", (1, 4, True)),)),
    Case("clear_mask", "switches", (1,), then("switches", "view_mask_bit", (1, 3), False), (("switches", "mask_bit", (1, 3, True)),)),
    Case("clear_sub", "matrix", (1,), then("matrix", "view_crosspoint", (1, 2, 3), False),
         (("matrix", "op_crosspoint", (1, 2, 3, True)),)),
    Case("close_cards", "session", (), then("session", "count_free_cards", (), 3)),
    Case("close_specified_card", "matrix", (), then("session", "free_cards", (), [MATRIX])),
    Case("closure_limit", "matrix", (1,), equals(8)),
    Case("diagnostic", "switches", (), lambda text, _: isinstance(text, str)),
    Case("enumerate_subs", "analog", (), equals((0, 3))),
    Case("mask_bit", "switches", (1, 6, True), then("switches", "view_mask_bit", (1, 6), True)),
    Case("mask_crosspoint", "matrix", (1, 2, 2, True), then("matrix", "view_mask_crosspoint", (1, 2, 2), True)),
    Case("op_bit", "switches", (1, 9, True), then("switches", "view_bit", (1, 9), True)),
    Case("op_crosspoint", "matrix", (1, 4, 8, True), then("matrix", "view_crosspoint", (1, 4, 8), True)),
    Case("open_cards", "session", (), equals(3), (("session", "close_cards", ()),)),
    Case("open_specified_card", "session", SWITCHES, is_card_number, (("switches", "close", ()),)),
    Case("read_bit", "switches", (1, 1), equals(True)),  # 0xA5: bit 1 set
    Case("read_cal", "analog", (1, 2), equals(0x1234), (("analog", "write_cal", (1, 2, 0x1234)),)),
    Case("read_sub", "switches", (1,), equals(0xA5)),
    Case("set_mode", "session", (5,), equals(9), (("session", "set_mode", (9,)),)),
    Case("settle_time", "switches", (2,), equals(700)),
    Case("status", "switches", (), lambda word, _: word & 0x80000000 == 0),
    Case("sub_info", "matrix", (1, True), equals((4, 4, 8))),
    Case("sub_status", "switches", (1,), lambda word, _: word & 0x08000000 == 0),
    Case("sub_type", "analog", (2, True), lambda text, _: "PSU" in text.upper()),
    Case("version", "session", (), equals(200)),
    Case("view_bit", "switches", (1, 16), equals(True), (("switches", "op_bit", (1, 16, True)),)),
    Case("view_crosspoint", "matrix", (1, 3, 1), equals(True), (("matrix", "op_crosspoint", (1, 3, 1, True)),)),
    Case("view_mask", "switches", (1, 1), equals([0x0005]), (("switches", "write_mask", (1, [0x0005])),)),
    Case("view_mask_bit", "switches", (1, 5), equals(True), (("switches", "mask_bit", (1, 5, True)),)),
    Case("view_mask_crosspoint", "matrix", (1, 1, 1), equals(True), (("matrix", "mask_crosspoint", (1, 1, 1, True)),)),
    Case("view_sub", "switches", (1, 1), equals([0x8001]), (("switches", "write_sub", (1, [0x8001])),)),
    Case("write_cal", "matrix", (1, 3, 77), then("matrix", "read_cal", (1, 3), 77)),
    Case("write_mask", "matrix", (1, [0x0F]), then("matrix", "view_mask_bit", (1, 4), True)),
    Case("write_sub", "switches", (1, [0x0003]), then("switches", "view_bit", (1, 2), True)),
    Case("atten_type", "analog", (1,), lambda text, _: len(text) > 0),
    Case("atten_info", "analog", (1,), lambda info, _: (info.type, info.steps, info.step_size) == (5, info.steps, 1.0)),
    Case("atten_set_attenuation", "analog", (1, 3.0), then("analog", "atten_get_attenuation", (1,), 3.0)),
    Case("atten_get_attenuation", "analog", (1,), close(5.0), (("analog", "atten_set_attenuation", (1, 5.0)),)),
    Case("atten_pad_value", "analog", (1, 2), lambda db, _: db > 0),
    Case("psu_type", "analog", (2,), lambda text, _: len(text) > 0),
    Case("psu_info", "analog", (2,), lambda info, _: (info.voltage, info.current) == (30.0, 1.0)),
    Case("psu_set_voltage", "analog", (2, 12.5), then("analog", "psu_get_voltage", (2,), 12.5)),
    Case("psu_get_voltage", "analog", (2,), close(3.3), (("analog", "psu_set_voltage", (2, 3.3)),)),
    Case("psu_enable", "analog", (2, True), 
         lambda r, c: r is None and c.analog.sub_status(2) & 0x00800000 == 0, (("analog", "psu_enable", (2, False)),)),
    Case("sub_attribute", "matrix", (1, True, 3), equals(8)),  # columns
    Case("op_switch", "matrix", (1, 0, 1, 2, 5, 1), equals(True)),  # close row 2, column 5
    Case("count_free_cards", "session", (), equals(0)),
    Case("find_free_cards", "session", (2,), lambda found, _: sorted(zip(found.buses, found.slots)) == [MATRIX, ANALOG],
         (("matrix", "close", ()), ("analog", "close", ()))),
    Case("open_cards_for_read", "session", (), equals(3), (("session", "close_cards", ()),)),
    Case("open_specified_card_for_read", "session", ANALOG, is_card_number, (("analog", "close", ()),)),
    Case("write_cal_fp", "analog", (3, 0, 4, [1.5, 2.5]), then("analog", "read_cal_fp", (3, 0, 4, 2), [1.5, 2.5])),
    Case("read_cal_fp", "matrix", (1, 1, 2, 3), equals([0.25, 0.5, 0.75]), (("matrix", "write_cal_fp", (1, 1, 2, [0.25, 0.5, 0.75])),)),
    Case("write_cal_date", "analog", (1, 0, 365), lambda r, c: r is None and c.analog.read_cal_date(1, 0).date3 == 365),
    Case("read_cal_date", "matrix", (1, 0), lambda date, _: (date.date1, date.date2) == (2025, 100)),
    Case("res_set_resistance", "analog", (3, 0, 250.2), then("analog", "res_get_resistance", (3,), 250.0)),
    Case("res_get_resistance", "analog", (3,), close(500.5), (("analog", "res_set_resistance", (3, 1, 500.5)),)),
    Case("set_cal_point", "analog", (1, 3), lambda r, c: r is None and c.analog.sub_attribute(1, True, 7) == 3),
    Case("res_info", "analog", (3,), lambda info, _: (info.minimum, info.maximum) == (0.0, 1000.0)),
]


def test_every_card_function_has_a_case() -> None:
    assert sorted(case.method for case in CASES) == sorted(row.method for row in orvalis.CARD_FUNCTIONS)


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.method)
def test_card_function(cards: SimpleNamespace, case: Case) -> None:
    for target, method, args in case.setup:
        getattr(getattr(cards, target), method)(*args)
    result = getattr(getattr(cards, case.target), case.method)(*case.args)
    assert case.check(result, cards), f"{case.method}{case.args} gave {result!r}"
