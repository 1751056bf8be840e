# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The most a real unit or card can report of what a client counts.

The same numbers as the C side's ``lxi/card_limits.h`` (the tests compare
them): a count beyond one of these comes from a broken or hostile unit, and
the package raises :class:`CountError` rather than size anything by it.
"""

from __future__ import annotations

from . import _errors

#: Free cards of one unit: the most one FindFreeCards reply can list.
MAX_FREE_CARDS = 126
#: Input or output sub-units of one card.
MAX_SUBUNITS = 256
#: Output bits (rows x columns) of one sub-unit: the most one WriteSub request can set.
MAX_SUBUNIT_BITS = 8032

_CORRUPTED_DATA = 0x100F


class CountError(_errors.Error):
    """A unit reported more of something than a real unit or card can have.

    ``code`` is 0x100F (corrupted data); ``count`` is what the unit
    reported, ``most`` the limit, and ``message`` names the unit or card.
    """

    count: int
    most: int

    def __init__(self, who: str, count: int, what: str, most: int) -> None:
        super().__init__(_CORRUPTED_DATA, f"{who} reports {count} {what}; at most {most} can be")
        self.count = count
        self.most = most


def check(who: str, count: int, what: str, most: int) -> int:
    """Returns ``count`` when it is at most ``most``; raises :class:`CountError` otherwise."""
    if count > most:
        raise CountError(who, count, what, most)
    return count
