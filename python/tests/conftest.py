# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Fixtures for tests against the units of scripts/lab (LXI_LAB_* variables)."""

from __future__ import annotations

import os
from types import SimpleNamespace
from typing import Iterator

import pytest

import orvalis

# The package's own fixtures (sim_rack, sim_unit), as an installed package registers them.
pytest_plugins = ["orvalis.testing"]

SWITCHES = (1, 5)  # the simulator's default cards: bus, slot
MATRIX = (1, 6)
ANALOG = (2, 3)
ALL_CARDS = [SWITCHES, MATRIX, ANALOG]


@pytest.fixture(scope="session", autouse=True)
def unit_cache(tmp_path_factory: pytest.TempPathFactory) -> Iterator[None]:
    """The rack library's cache of echo searches and its relays' wear ledgers in folders of the
    tests' own, not the user's."""
    saved = {name: os.environ.get(name) for name in ("XDG_CACHE_HOME", "XDG_STATE_HOME")}
    os.environ["XDG_CACHE_HOME"] = str(tmp_path_factory.mktemp("cache"))
    os.environ["XDG_STATE_HOME"] = str(tmp_path_factory.mktemp("state"))
    yield
    for name, value in saved.items():
        if value is None:
            del os.environ[name]
        else:
            os.environ[name] = value


@pytest.fixture(scope="session")
def lab() -> SimpleNamespace:
    """The lab's addresses and ports; tests that need units are skipped outside a lab."""
    if "LXI_LAB_FIRST_UNIT" not in os.environ:
        pytest.skip("needs the units of scripts/lab run")
    first = os.environ["LXI_LAB_FIRST_UNIT"]
    prefix, last = first.rsplit(".", 1)
    count = int(os.environ["LXI_LAB_UNITS"])
    return SimpleNamespace(
        first=first,
        addresses=[f"{prefix}.{int(last) + i}" for i in range(count)],
        session_port=int(os.environ["LXI_LAB_SESSION_PORT"]),
        echo_port=int(os.environ["LXI_LAB_ECHO_PORT"]),
    )


@pytest.fixture
def session(lab: SimpleNamespace) -> Iterator[orvalis.Session]:
    """A session to the first unit with no card open; closing it frees whatever a test opened."""
    with orvalis.connect(lab.first, lab.session_port, timeout=2.0) as unit:
        yield unit


@pytest.fixture
def cards(session: orvalis.Session) -> SimpleNamespace:
    """The first unit's three cards, opened on ``session``."""
    opened = SimpleNamespace(
        session=session,
        switches=session.open_card(*SWITCHES),
        matrix=session.open_card(*MATRIX),
        analog=session.open_card(*ANALOG),
    )
    # Outputs and masks outlive sessions on a unit: start from none.
    session.clear_all()
    opened.switches.clear_mask(1)
    opened.matrix.clear_mask(1)
    return opened
