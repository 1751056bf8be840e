# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The bases of :class:`orvalis.Card` and :class:`orvalis.Session` that carry
the card functions' methods.

The methods are made from the card function table when the package is
imported (``_cards.install``), so a type checker cannot see them here: their
types are in ``_card_methods.pyi``, written from the same table
(``python3 -m orvalis._stub``) and checked against it by the tests.
"""


class CardMethods:
    """The card functions that act on one open card."""


class SessionMethods:
    """The card functions that act on a whole session."""
