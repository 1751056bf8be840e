# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The bases of :class:`orvalis.aio.Card` and :class:`orvalis.aio.Session` that carry the card
functions' awaitable methods.

The methods are made from the card function table when :mod:`orvalis.aio` is imported, so a type
checker cannot see them here: their types are in ``_aio_card_methods.pyi``, written from the same
table (``python3 -m orvalis._stub``) and checked against it by the tests.
"""


class AsyncCardMethods:
    """The card functions that act on one open card, awaited."""


class AsyncSessionMethods:
    """The card functions that act on a whole session, awaited."""
