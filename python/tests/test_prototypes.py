# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Every ctypes declaration of the package against the public C header it stands for.

A result, an argument or a structure field that differs from the header's
(a width, a sign, a pointer, a missing argument) fails here, before a call
passes the wrong bytes.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any, List, Tuple

import pytest

import orvalis
from orvalis import _cards, _lib

from c_headers import KORVA_H, ROOT, SARNA_H, TAVREN_H, Header, Prototype, declared, fields, read

HEADERS = {"TAVREN": read(TAVREN_H), "KORVA": read(KORVA_H), "SARNA": read(SARNA_H)}
EXPORTS_LISTS = {
    "TAVREN": ROOT / "bridge" / "tests" / "tavren_exports.txt",
    "KORVA": ROOT / "cardapi" / "tests" / "korva_exports.txt",
    "SARNA": ROOT / "rack" / "tests" / "sarna_exports.txt",
}


def header_of(name: str) -> Header:
    return HEADERS[name.split("_", 1)[0]]


# Every declaration the package makes: the frame exports of each library and
# the card functions of the card table.
DECLARATIONS: List[Tuple[str, Any, List[Any]]] = (
    list(_lib._TAVREN_EXPORTS) + list(_lib._KORVA_EXPORTS) + list(_lib._SARNA_EXPORTS)
    + [(row.c_name, *_cards.prototype(row)) for row in orvalis.CARD_FUNCTIONS]
)


@pytest.mark.parametrize("prefix", sorted(HEADERS))
def test_the_reader_finds_every_export_of_each_header(prefix: str) -> None:
    listed = [line.strip().split("@")[0] for line in EXPORTS_LISTS[prefix].read_text().splitlines()
              if line.strip()]
    assert sorted(HEADERS[prefix].functions) == sorted(listed)


@pytest.mark.parametrize("name,result,arguments", DECLARATIONS, ids=[d[0] for d in DECLARATIONS])
def test_declaration_matches_the_header(name: str, result: Any, arguments: List[Any]) -> None:
    header = header_of(name)
    assert name in header.functions, f"{name} is not declared in its header"
    assert declared(header, result, arguments, name) == header.functions[name]


def test_each_export_is_declared_once() -> None:
    names = [d[0] for d in DECLARATIONS]
    assert len(names) == len(set(names))


def test_every_export_the_package_calls_is_declared() -> None:
    # A name the package calls without declaring it would pass C ints.
    source = "".join(p.read_text() for p in Path(orvalis.__file__).parent.glob("*.py"))
    called = set(re.findall(r"\b(?:TAVREN|KORVA|SARNA)_[A-Z][A-Za-z]+\b", source)) - {
        "TAVREN_FILE", "KORVA_FILE", "SARNA_FILE"}
    assert called - {d[0] for d in DECLARATIONS} == set()


@pytest.mark.parametrize("structure", [_lib.AvailableLXIEntry, _lib.LxiServiceInfo, _lib.SarnaChannel],
                         ids=lambda s: s.__name__)
def test_structure_matches_the_header(structure: Any) -> None:
    header = next(h for h in HEADERS.values() if structure.__name__ in h.structures)
    assert fields(structure, header) == header.structures[structure.__name__]


def test_a_wrong_declaration_is_caught() -> None:
    # The comparison itself: a width, a pointer and an argument count that differ.
    import ctypes

    header = HEADERS["SARNA"]
    right = header.functions["SARNA_StatusWord"]
    assert declared(header, ctypes.c_uint32, [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32],
                    "SARNA_StatusWord") == right
    for wrong in ([ctypes.c_int32, ctypes.c_char_p, ctypes.c_uint32],
                  [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32],
                  [ctypes.c_uint32, ctypes.c_char_p]):
        assert declared(header, ctypes.c_uint32, wrong, "SARNA_StatusWord") != right
    assert declared(header, ctypes.c_void_p, [], "SARNA_GetVersion") != header.functions["SARNA_GetVersion"]
    assert Prototype("uint32_t", ["SarnaRack*"]) == header.functions["SARNA_Close"]
