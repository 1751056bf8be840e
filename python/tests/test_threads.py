# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Several units driven from several threads at once: each thread on its own sessions gets its own
unit's results, and a failure on one thread is never another thread's last error."""

from __future__ import annotations

import ctypes
import threading
from types import SimpleNamespace
from typing import Callable, Dict, List, Tuple

import orvalis
from orvalis import _lib

from conftest import ALL_CARDS, SWITCHES

ROUNDS = 100
# Long enough never to trip while the threads run; a broken barrier fails the test instead of
# hanging it.
BARRIER_GUARD_S = 60.0


def run_threads(targets: List[Callable[[], None]]) -> List[BaseException]:
    """Runs each target on a thread of its own; what any of them raised, for the main thread."""
    errors: List[BaseException] = []

    def guarded(target: Callable[[], None]) -> Callable[[], None]:
        def run() -> None:
            try:
                target()
            except BaseException as e:  # reported by the main thread
                errors.append(e)
        return run

    threads = [threading.Thread(target=guarded(t)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


def last_error(sid: int) -> int:
    """KORVA_GetLastErrorCode for a session on the calling thread (0: none)."""
    code = ctypes.c_uint32(0)
    assert _lib.korva().KORVA_GetLastErrorCode(sid, ctypes.byref(code)) == 0
    return int(code.value)


def what_each_unit_holds(lab: SimpleNamespace) -> Dict[str, Tuple[str, Dict[Tuple[int, int], Tuple[str, int]]]]:
    """Each unit's information text and each card's identity and status, read one unit at a time."""
    held = {}
    for address in lab.addresses:
        with orvalis.connect(address, lab.session_port, timeout=2.0) as unit:
            cards = {}
            for bus_slot in ALL_CARDS:
                with unit.open_card(*bus_slot) as card:
                    cards[bus_slot] = (card.card_id(), card.status())
            held[address] = (unit.info, cards)
    return held


def test_units_driven_from_several_threads_at_once(lab: SimpleNamespace) -> None:
    """Per unit, one thread works its cards and another reads the unit as a whole, all six at once;
    every result is the one its own unit holds, and each unit ends holding its own thread's last
    pattern."""
    held = what_each_unit_holds(lab)
    assert len({info for info, _ in held.values()}) == len(lab.addresses)  # units tell apart
    start = threading.Barrier(2 * len(lab.addresses))

    def pattern(index: int, round_: int) -> int:
        return ((index + 1) << 8) | (round_ & 0xFF)

    def card_worker(index: int, address: str) -> Callable[[], None]:
        def run() -> None:
            info, cards = held[address]
            with orvalis.connect(address, lab.session_port, timeout=2.0) as unit:
                opened = {bus_slot: unit.open_card(*bus_slot) for bus_slot in ALL_CARDS}
                start.wait(BARRIER_GUARD_S)
                for round_ in range(ROUNDS):
                    for bus_slot, card in opened.items():
                        assert (card.card_id(), card.status()) == cards[bus_slot], (address, bus_slot)
                    opened[SWITCHES].write_sub(1, [pattern(index, round_)])
                    assert opened[SWITCHES].view_sub(1, 1) == [pattern(index, round_)], address
                for card in opened.values():
                    card.close()
        return run

    def unit_worker(address: str) -> Callable[[], None]:
        def run() -> None:
            info, _ = held[address]
            with orvalis.connect(address, lab.session_port, timeout=2.0) as unit:
                start.wait(BARRIER_GUARD_S)
                for _ in range(ROUNDS):
                    assert unit.info == info, address
                    assert unit.server_version > 0
        return run

    workers: List[Callable[[], None]] = []
    for index, address in enumerate(lab.addresses):
        workers += [card_worker(index, address), unit_worker(address)]
    assert run_threads(workers) == []

    # Outputs outlive sessions on a unit: each holds what its own thread wrote last.
    for index, address in enumerate(lab.addresses):
        with orvalis.connect(address, lab.session_port) as unit, unit.open_card(*SWITCHES) as card:
            assert card.view_sub(1, 1) == [pattern(index, ROUNDS - 1)], address
            card.clear_card()


def test_last_errors_stay_with_their_thread(lab: SimpleNamespace) -> None:
    """Thread A's card call fails (code 4) between thread B's good call and B's look-up of its last
    error, and B's next good call comes before A's look-up: B still reads none, A still reads its
    own 4. Steps are ordered by a barrier, not by time."""
    step = threading.Barrier(2)
    seen: Dict[str, List[int]] = {"failing": [], "healthy": []}

    def failing() -> None:
        with orvalis.connect(lab.addresses[0], lab.session_port) as unit, unit.open_card(*SWITCHES) as card:
            for _ in range(20):
                step.wait(BARRIER_GUARD_S)  # B's good call is done
                try:
                    card.op_bit(99, 1, True)
                except orvalis.CardError as e:
                    seen["failing"].append(e.code)
                step.wait(BARRIER_GUARD_S)  # B reads, then calls again
                step.wait(BARRIER_GUARD_S)
                seen["failing"].append(last_error(unit.sid))  # type: ignore[arg-type]

    def healthy() -> None:
        with orvalis.connect(lab.addresses[1], lab.session_port) as unit, unit.open_card(*SWITCHES) as card:
            for _ in range(20):
                assert card.view_bit(1, 1) in (False, True)
                step.wait(BARRIER_GUARD_S)
                step.wait(BARRIER_GUARD_S)  # A's call has failed
                seen["healthy"].append(last_error(unit.sid))  # type: ignore[arg-type]
                assert card.card_id()
                step.wait(BARRIER_GUARD_S)

    assert run_threads([failing, healthy]) == []
    # Each failure raised code 4 and was read back by its own thread, never by the other.
    assert seen["failing"] == [4, 4] * 20
    assert seen["healthy"] == [0] * 20
