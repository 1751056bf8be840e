# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Writes _card_methods.pyi and _aio_card_methods.pyi, the types of the card
functions' methods (blocking, and awaitable for orvalis.aio), from the card
function table: ``python3 -m orvalis._stub`` (the tests check that the files
shipped are what this writes)."""

from __future__ import annotations

import pathlib
from typing import Any, Dict, List

from . import _cards


def _annotation(kind: Any) -> str:
    """A type as a stub writes it: int, List[int], ..."""
    if getattr(kind, "__origin__", None) is list:
        return f"List[{kind.__args__[0].__name__}]"
    return str(kind.__name__)


def stub_text(awaitable: bool = False) -> str:
    """The text of _card_methods.pyi: every row's method with its argument and result types, and
    the named tuples of the rows with several outputs; with ``awaitable``, of _aio_card_methods.pyi:
    the same methods as coroutines, their named tuples taken from _card_methods."""
    tuples: List[str] = []
    names: List[str] = []
    methods: Dict[bool, List[str]] = {True: [], False: []}
    for row in _cards.CARD_FUNCTIONS:
        codes = dict((name, code) for code, name in row.args)
        parameters = "".join(f", {name}: {_annotation(_cards._PYTHON_TYPES[codes[name]])}"
                             for name in _cards.python_parameters(row))
        outputs = [(name, code) for code, name in row.args if code in _cards._RESULT_TYPES]
        result_type = _cards._output_type(row)
        if row.kind == "Value":
            returns = "int"
        elif result_type is not None:
            returns = result_type.__name__
            names.append(returns)
            fields = "".join(f"    {name}: {_annotation(_cards._RESULT_TYPES[code])}\n" for name, code in outputs)
            tuples.append(f"class {returns}(NamedTuple):\n{fields}")
        elif outputs:
            returns = _annotation(_cards._RESULT_TYPES[outputs[0][1]])
        else:
            returns = "None"
        methods[row.card_level].append(f"    {'async ' if awaitable else ''}def {row.method}(self{parameters})"
                                       f" -> {returns}:\n        \"\"\"{row.doc}\"\"\"\n")
    if awaitable:
        return ("# Copyright 2026 The Orvalis developers\n"
                "# SPDX-License-Identifier: MIT\n\n"
                "# Written by python3 -m orvalis._stub from the card function table.\n\n"
                "from typing import List\n\n"
                f"from ._card_methods import {', '.join(names)}\n\n"
                "class AsyncCardMethods:\n" + "".join(methods[True]) + "\n"
                "class AsyncSessionMethods:\n" + "".join(methods[False]))
    return ("# Copyright 2026 The Orvalis developers\n"
            "# SPDX-License-Identifier: MIT\n\n"
            "# Written by python3 -m orvalis._stub from the card function table.\n\n"
            "from typing import List, NamedTuple\n\n"
            + "\n".join(tuples) + "\n"
            "class CardMethods:\n" + "".join(methods[True]) + "\n"
            "class SessionMethods:\n" + "".join(methods[False]))


if __name__ == "__main__":
    pathlib.Path(__file__).with_name("_card_methods.pyi").write_text(stub_text())
    pathlib.Path(__file__).with_name("_aio_card_methods.pyi").write_text(stub_text(awaitable=True))
