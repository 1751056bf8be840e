# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Non-zero codes raise the right class with the library's own message."""

from __future__ import annotations

import os
import resource
import subprocess
import sys
import threading
from pathlib import Path
from types import SimpleNamespace
from typing import Any, Callable, NamedTuple, Type

import pytest

import orvalis

from conftest import SWITCHES


class ErrorCase(NamedTuple):
    name: str
    call: Callable[[SimpleNamespace], Any]
    cls: Type[orvalis.Error]
    code: int
    message: str


def closed_session_call(lab: SimpleNamespace) -> Any:
    unit = orvalis.connect(lab.first, lab.session_port)
    unit.close()
    return unit.info


def on_card(action: Callable[[orvalis.Card], Any]) -> Callable[[SimpleNamespace], Any]:
    def call(lab: SimpleNamespace) -> Any:
        with orvalis.connect(lab.first, lab.session_port) as unit, unit.open_card(*SWITCHES) as card:
            return action(card)
    return call


def open_cards_of_a_locked_unit(lab: SimpleNamespace) -> Any:
    """A value function (0xFFFFFFFF on failure) while another session holds the unit."""
    with orvalis.connect(lab.first, lab.session_port) as holder, holder.locked():
        with orvalis.connect(lab.first, lab.session_port) as other:
            return other.open_cards()


def lock_wait(receive_timeout: float, wait: float) -> Callable[[SimpleNamespace], Any]:
    """Another session holds the unit while this one asks to lock it."""
    def call(lab: SimpleNamespace) -> Any:
        with orvalis.connect(lab.first, lab.session_port) as holder, holder.locked():
            with orvalis.connect(lab.first, lab.session_port, timeout=receive_timeout) as other:
                with other.locked(wait=wait):
                    pass
    return call


CASES = [
    ErrorCase("refused", lambda lab: orvalis.connect(lab.first, port=1), orvalis.UnitConnectionError,
              0x100D, "Client: Can't connect to remote host."),
    ErrorCase("no ping", lambda lab: orvalis.connect("10.77.9.9", port=9900, timeout=0.3),
              orvalis.UnitConnectionError, 0x1003, "Client: Destination host is unavailable."),
    ErrorCase("echo not answered", lambda lab: orvalis.find_direct(lab.first, port=lab.session_port, timeout=0.3),
              orvalis.UnitTimeoutError, 0x1009, "Client: Can't receive data in EchoDirect function."),
    ErrorCase("receive timeout", lock_wait(0.3, 2.0), orvalis.UnitTimeoutError, 0x100E,
              "Client: Can't receive data."),
    ErrorCase("lock wait timeout", lock_wait(2.0, 0.2), orvalis.UnitTimeoutError, 0x1022,
              "Server: Wait timeout expired."),
    ErrorCase("closed session", closed_session_call, orvalis.Error, 0x1002, "Client: Invalid session ID."),
    ErrorCase("bad sub-unit", on_card(lambda card: card.op_bit(99, 1, True)), orvalis.CardError, 4,
              "Sub-unit value out of range for target card."),
    ErrorCase("bad bit", on_card(lambda card: card.view_bit(1, 999)), orvalis.CardError, 5,
              "Bit number out of range for target card."),
    ErrorCase("value function", open_cards_of_a_locked_unit, orvalis.Error, 0x1023,
              "Server: Device is locked - another client has exclusive access."),
    ErrorCase("bad sweep range", lambda lab: orvalis.sweep("10.77.0.0/8"), orvalis.Error, 0x1013,
              "Client: Argument is NULL or a value is outside the valid range."),
]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.name)
def test_error_class_and_message(lab: SimpleNamespace, case: ErrorCase) -> None:
    with pytest.raises(orvalis.Error) as raised:
        case.call(lab)
    error = raised.value
    assert (type(error), error.code, error.message) == (case.cls, case.code, case.message)
    assert str(error) == f"{case.message} (0x{case.code:04X})"


@pytest.mark.parametrize("cls, builtin", [
    (orvalis.UnitConnectionError, ConnectionError),
    (orvalis.UnitTimeoutError, TimeoutError),
])
def test_families_are_the_builtin_ones_too(cls: Type[orvalis.Error], builtin: Type[Exception]) -> None:
    assert issubclass(cls, builtin) and issubclass(cls, orvalis.Error)


def test_card_calls_from_several_threads(lab: SimpleNamespace) -> None:
    """Each thread switches its own bit on its own session and reads back only its own state."""
    errors = []

    def worker(bit: int) -> None:
        try:
            with orvalis.connect(lab.addresses[bit % len(lab.addresses)], lab.session_port) as unit:
                with unit.open_card(*SWITCHES) as card:
                    for round_ in range(50):
                        card.op_bit(1, bit, round_ % 2 == 0)
                        assert card.view_bit(1, bit) == (round_ % 2 == 0)
        except Exception as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(bit,)) for bit in (1, 2, 3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


@pytest.mark.parametrize("call", [
    lambda cards: cards.switches.view_sub(1, -1),
    lambda cards: cards.switches.view_mask(1, -5),
    lambda cards: cards.matrix.read_cal_fp(1, 0, 0, -1),
    lambda cards: cards.session.find_free_cards(-1),
    lambda cards: cards.session.find_free_cards(1 << 32),
], ids=["view_sub", "view_mask", "read_cal_fp", "find_free_cards", "find_free_cards too many"])
def test_array_counts_that_would_wrap_are_refused(cards: SimpleNamespace, call: Callable) -> None:
    with pytest.raises(ValueError):
        call(cards)
    assert cards.switches.view_sub(1, 1) == [0]  # the session still works


# Sessions opened until the process has no descriptor left, in a process of
# its own with a soft limit of 40, as `ulimit -n 40` gives: the connect that
# finds none raises orvalis.Error with the bridge's code for that (the card
# library, loaded only now to word the message, cannot be loaded either),
# the sessions it has keep working, and once some close a connect succeeds.
OUT_OF_DESCRIPTORS_SCRIPT = """
import resource, sys
import orvalis
host, port = sys.argv[1], int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (40, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
sessions = []
try:
    while len(sessions) < 100:
        sessions.append(orvalis.connect(host, port, timeout=1.0))
    print("no failure")
except orvalis.Error as e:
    print(f"{len(sessions) + 1} {e.code:#06x} {type(e).__name__} {e.message}")
print(all(s.server_version == 100 for s in sessions))
for s in sessions[:4]:
    s.close()
with orvalis.connect(host, port, timeout=1.0) as again:
    print(again.server_version)
"""


def test_out_of_descriptors_is_an_orvalis_error_and_passes(lab: SimpleNamespace) -> None:
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("a sanitizer's runtime in the libraries needs descriptors of its own: checked with the "
                    "plain build")
    # The lab's unit, under the same hard limit, serves every one of the sessions.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < 256:
        pytest.skip(f"the unit needs 256 descriptors for the sessions and the hard limit is {hard}")
    package = Path(orvalis.__file__).resolve().parent.parent
    result = subprocess.run([sys.executable, "-c", OUT_OF_DESCRIPTORS_SCRIPT, lab.first, str(lab.session_port)],
                            env=dict(os.environ, PYTHONPATH=str(package)), capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    failure, kept, again = result.stdout.splitlines()
    count, code, cls, message = failure.split(" ", 3)
    assert 10 < int(count) < 40
    assert (code, cls) == ("0x1033", "Error")
    assert message == "Client: Out of descriptors: this process can't open another socket."
    assert kept == "True"
    assert again == "100"
