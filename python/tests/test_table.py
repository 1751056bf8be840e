# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The package's card function table against the C header and the protocol's function list."""

from __future__ import annotations

import inspect
import re
from pathlib import Path
from typing import Any, Dict, List

import pytest

import orvalis
import orvalis.aio
from orvalis._cards import python_parameters

from c_headers import KORVA_H, ROOT, read

FUNCTIONS_DEF = ROOT / "protocol" / "include" / "lxi" / "card_functions.def"

# The frame exports the package calls directly rather than through the table.
FRAME = {"KORVA_GetVersion", "KORVA_IsError", "KORVA_GetLastErrorCode", "KORVA_GetLastErrorMessage",
         "KORVA_ErrorCodeToMessage", "KORVA_StatusCodeToMessage"}


def header_prototypes() -> Dict[str, List[str]]:
    """KORVA_ export name -> its argument types, read from korva.h."""
    return {name: prototype.parameters for name, prototype in read(KORVA_H).functions.items()}


def protocol_function_names() -> List[str]:
    """The card functions' names, in the order of the protocol's card table."""
    return re.findall(r"^KORVA_CARD_FUNCTION\((\w+),", FUNCTIONS_DEF.read_text(), flags=re.M)


def test_header_parses_every_export() -> None:
    assert len(header_prototypes()) == len(protocol_function_names()) + len(FRAME)


def test_every_card_export_is_in_the_table_once() -> None:
    table = [row.c_name for row in orvalis.CARD_FUNCTIONS]
    assert len(table) == len(set(table))
    assert sorted(table) == sorted(set(header_prototypes()) - FRAME)


def test_protocol_function_list_matches_the_table() -> None:
    names = protocol_function_names()
    assert sorted("KORVA_" + n for n in names) == sorted(row.c_name for row in orvalis.CARD_FUNCTIONS)


@pytest.mark.parametrize("row", orvalis.CARD_FUNCTIONS, ids=lambda row: row.c_name)
def test_row_has_the_prototypes_arity(row: orvalis.CardFunction) -> None:
    # The argument types themselves: test_prototypes.py, as ctypes declares them.
    assert len(header_prototypes()[row.c_name]) == row.c_arity


@pytest.mark.parametrize("row", orvalis.CARD_FUNCTIONS, ids=lambda row: row.c_name)
def test_method_name_is_the_snake_case_of_the_export(row: orvalis.CardFunction) -> None:
    snake = re.sub(r"(?<=[a-z])(?=[A-Z])", "_", row.c_name[len("KORVA_"):]).lower()
    assert row.method == snake
    owner = orvalis.Card if row.card_level else orvalis.Session
    method = getattr(owner, row.method)
    shown = list(inspect.signature(method).parameters)
    assert shown == ["self"] + python_parameters(row)
    assert row.c_name in method.__doc__


# The blocking methods' stub, and the awaitable ones' of orvalis.aio.
STUBS = [("_card_methods.pyi", False, "", orvalis), ("_aio_card_methods.pyi", True, "Async", orvalis.aio)]


@pytest.mark.parametrize("name, awaitable, prefix, module", STUBS)
def test_the_shipped_stub_is_the_one_the_table_makes(name: str, awaitable: bool, prefix: str, module: Any) -> None:
    from orvalis import _stub

    shipped = (Path(orvalis.__file__).parent / name).read_text()
    assert shipped == _stub.stub_text(awaitable), f"run python3 -m orvalis._stub to write {name} again"


@pytest.mark.parametrize("name, awaitable, prefix, module", STUBS)
def test_the_stub_names_each_method_where_the_package_puts_it(name: str, awaitable: bool, prefix: str,
                                                                module: Any) -> None:
    # Parsed from the stub itself: class blocks and their method names.
    text = (Path(orvalis.__file__).parent / name).read_text()
    blocks = dict(re.findall(rf"^class ({prefix}CardMethods|{prefix}SessionMethods):\n((?:    .*\n|\n)*)", text, re.M))
    word = "async def" if awaitable else "def"
    in_stub = {owner: re.findall(rf"^    {word} (\w+)\(self", body, re.M) for owner, body in blocks.items()}
    for row in orvalis.CARD_FUNCTIONS:
        owner, cls = (f"{prefix}CardMethods", module.Card) if row.card_level else (f"{prefix}SessionMethods",
                                                                                  module.Session)
        assert row.method in in_stub[owner], row.method
        method = getattr(cls, row.method)
        assert inspect.iscoroutinefunction(method) == awaitable, row.method
    assert sum(len(names) for names in in_stub.values()) == len(orvalis.CARD_FUNCTIONS)
