# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The public C headers read as the package's ctypes declarations must match them.

Each header is read for its exports (``PREFIX_API result NAME(parameters)``), its
structures (``typedef struct Name { ... } Name;``), its opaque handles
(``typedef struct Name Name;``) and its callback types (``typedef result
(*Name)(parameters);``). A ctypes type is written out as the C type it stands
for, so a declaration and a prototype compare as two lists of C types.
"""

from __future__ import annotations

import ctypes
import re
from pathlib import Path
from typing import Any, Dict, List, NamedTuple, Optional, Set, Tuple

ROOT = Path(__file__).resolve().parents[2]
TAVREN_H = ROOT / "bridge" / "include" / "tavren.h"
KORVA_H = ROOT / "cardapi" / "include" / "korva.h"
SARNA_H = ROOT / "rack" / "include" / "sarna.h"


class Prototype(NamedTuple):
    result: str
    parameters: List[str]  # the types alone, "..." for a variable argument list


class Header(NamedTuple):
    functions: Dict[str, Prototype]
    structures: Dict[str, List[Tuple[str, str]]]  # name -> (field, type) in order; arrays as "char[100]"
    opaque: Set[str]
    callbacks: Dict[str, Prototype]


def _type_of(declaration: str) -> str:
    """"const char* host" -> "char*": the type alone, without const, the star against it."""
    declaration = re.sub(r"\bconst\b", " ", declaration).strip()
    if declaration in ("...", "void"):
        return declaration
    without_name = re.sub(r"\s*\b\w+$", "", declaration)
    return re.sub(r"\s+", " ", re.sub(r"\s*\*", "*", without_name)).strip()


def _parameters(text: str) -> List[str]:
    types = [_type_of(p) for p in text.split(",") if p.strip()]
    return [] if types == ["void"] else types


def read(path: Path) -> Header:
    text = re.sub(r"/\*.*?\*/", " ", path.read_text(), flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    functions = {
        m.group(2): Prototype(_type_of(m.group(1) + " x"), _parameters(m.group(3)))
        for m in re.finditer(r"\b[A-Z]+_API\s+(\w+\s*\**)\s*\b(\w+)\s*\(([^)]*)\)", text)
    }
    structures = {}
    for m in re.finditer(r"typedef\s+struct\s+(\w+)\s*\{([^}]*)\}\s*(\w+)\s*;", text):
        fields = []
        for field in m.group(2).split(";"):
            field = " ".join(field.split())
            if not field:
                continue
            array = re.match(r"(.*\b)(\w+)\s*\[(\w+)\]$", field)
            if array:
                fields.append((array.group(2), f"{_type_of(array.group(1) + ' x')}[{array.group(3)}]"))
            else:
                fields.append((re.search(r"(\w+)$", field).group(1), _type_of(field)))
        structures[m.group(3)] = fields
    opaque = set(re.findall(r"typedef\s+struct\s+(\w+)\s+\1\s*;", text))
    callbacks = {
        m.group(2): Prototype(_type_of(m.group(1) + " x"), _parameters(m.group(3)))
        for m in re.finditer(r"typedef\s+(\w+\s*\**)\s*\(\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", text)
    }
    return Header(functions, structures, opaque, callbacks)


_SCALARS = {
    ctypes.c_uint32: "uint32_t", ctypes.c_int32: "int32_t", ctypes.c_uint8: "uint8_t",
    ctypes.c_float: "float", ctypes.c_double: "double", ctypes.c_char: "char",
    ctypes.c_char_p: "char*", ctypes.c_void_p: "void*",
}


def c_type(t: Any, header: Header, expected: Optional[str] = None) -> str:
    """The C type a ctypes type stands for in a declaration against ``header``.

    ``expected`` is the header's own type at that place: a c_void_p stands for
    a pointer to one of the header's opaque handles there, and a callback type
    for the header's callback type of the same prototype.
    """
    if t is None:
        return "void"
    if t in _SCALARS:
        if t is ctypes.c_void_p and expected is not None and expected.rstrip("*") in header.opaque:
            return expected if expected.count("*") == 1 else "void*"
        return _SCALARS[t]
    if isinstance(t, type) and issubclass(t, ctypes._Pointer):
        inner = expected[:-1] if expected is not None and expected.endswith("*") else None
        return c_type(t._type_, header, inner) + "*"
    if isinstance(t, type) and issubclass(t, ctypes.Array):
        return f"{c_type(t._type_, header)}[{t._length_}]"
    if isinstance(t, type) and issubclass(t, ctypes.Structure):
        return t.__name__
    if isinstance(t, type) and issubclass(t, ctypes._CFuncPtr):
        mine = Prototype(c_type(t._restype_, header), [c_type(a, header) for a in t._argtypes_])
        for name, theirs in header.callbacks.items():
            if theirs == mine and (expected is None or expected == name):
                return name
        return f"callback {mine}"
    raise AssertionError(f"no C type known for {t!r}")


def declared(header: Header, result: Any, arguments: List[Any], name: str) -> Prototype:
    """A ctypes declaration of ``name`` written as C types, against the header's prototype."""
    theirs = header.functions.get(name, Prototype("", []))
    parameters = theirs.parameters + [None] * len(arguments)
    return Prototype(c_type(result, header, theirs.result),
                     [c_type(a, header, parameters[i]) for i, a in enumerate(arguments)])


def fields(structure: Any, header: Header) -> List[Tuple[str, str]]:
    return [(field, c_type(t, header)) for field, t in structure._fields_]
