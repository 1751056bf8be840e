# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis.aio against units unitsim plays on loopback: awaited sessions, cards and racks, units
side by side, and cancelled calls that leave their session usable and never hand their reply to
another call."""

from __future__ import annotations

import asyncio
import gc
import os
import random
import threading
from pathlib import Path
from typing import Any, Callable, List, Tuple

import pytest

import orvalis
import orvalis.aio
from orvalis.testing import UnitAddress

ROOT = Path(__file__).resolve().parents[2]
DEMO_RACK = ROOT / "scripts" / "demo-rack.toml"
SWITCHES = (1, 5)  # the default unit's switch card: a 16-way switch and an 8-way multiplexer

pytestmark = pytest.mark.skipif(not os.environ.get("LXI_UNITSIM"), reason="needs LXI_UNITSIM, the unitsim program")


def described(info: str = "Described unit", version: int = 321, reply_delay_ms: int = 0) -> dict:
    """One unit with the default cards, its own texts, answering each request after a delay."""
    return {"units": [{"info": info, "server_version": version, "faults": {"reply_delay_ms": reply_delay_ms}}]}


def test_a_session_and_its_card_awaited(sim_unit: Callable[..., UnitAddress]) -> None:
    host, port = sim_unit(described())

    async def main() -> List[Any]:
        async with orvalis.aio.connect(host, port) as unit:
            seen: List[Any] = [await unit.server_version(), await unit.info(), await unit.free_cards()]
            async with await unit.open_card(*SWITCHES) as card:
                await card.op_bit(1, 3, True)
                seen += [await card.view_bit(1, 3), await card.view_bit(1, 4), (await card.sub_info(1, True)).columns]
                seen.append(await unit.count_free_cards())  # a session-wide card function
                with pytest.raises(orvalis.CardError):
                    await unit.open_card(9, 9)
            async with unit.locked():
                seen.append(await card.session.card_count(40))
        with pytest.raises(orvalis.Error) as closed:
            await unit.server_version()
        seen.append(closed.value.code)
        # Awaited rather than used in a block; the port asked of the unit's direct echo.
        again = await orvalis.aio.connect(host, port, timeout=2.0)
        seen.append(await again.version())
        await again.close()
        await again.close()
        return seen

    assert asyncio.run(main()) == [321, "Described unit", [(1, 5), (1, 6), (2, 3)], True, False, 16, 2, 1,
                                   0x1002, 200]


def test_a_unit_that_refuses_the_connection_is_the_libraries_error() -> None:
    async def main() -> None:
        with pytest.raises(orvalis.UnitConnectionError):
            await orvalis.aio.connect("127.0.1.250", 9, timeout=0.5)

    asyncio.run(main())


def test_units_run_side_by_side_and_the_loop_never_waits(sim_unit: Callable[..., UnitAddress]) -> None:
    slow = sim_unit(described("slow", reply_delay_ms=500))
    fast = sim_unit(described("fast"))

    async def main() -> None:
        async with orvalis.aio.connect(*slow, timeout=5.0) as s, orvalis.aio.connect(*fast) as f:
            ticks = 0

            async def probe() -> None:
                nonlocal ticks
                while True:
                    await asyncio.sleep(0.001)
                    ticks += 1

            probing = asyncio.create_task(probe())
            waiting = asyncio.create_task(s.info())
            answers = [await f.info() for _ in range(20)]
            # Twenty calls on the fast unit while the slow one's single call is still out.
            assert answers == ["fast"] * 20
            assert not waiting.done()
            assert await waiting == "slow"
            probing.cancel()
            assert ticks > 20  # the loop ran all along

    asyncio.run(main())


def test_a_cancelled_call_never_answers_another_and_the_session_goes_on(sim_unit: Callable[..., UnitAddress]) -> None:
    host, port = sim_unit(described("Cancelled calls' unit", 321, reply_delay_ms=5))
    rng = random.Random(49)

    async def main() -> None:
        async with orvalis.aio.connect(host, port, timeout=2.0) as unit:
            async with await unit.open_card(*SWITCHES) as card:
                calls = [(unit.server_version, 321), (unit.info, "Cancelled calls' unit"),
                         (card.card_id, "40-110-021,SIM1001,1.00"), (unit.free_cards, [(1, 6), (2, 3)])]
                answered = cancelled = 0
                for _ in range(80):
                    # A few calls in flight at once, some cancelled before, during or after their
                    # request went out.
                    made = [rng.choice(calls) for _ in range(rng.randint(1, 3))]
                    tasks = [asyncio.create_task(call()) for call, _ in made]
                    await asyncio.sleep(rng.uniform(0, 0.012))
                    victim = rng.randrange(len(tasks))
                    tasks[victim].cancel()
                    for task, (_, expected) in zip(tasks, made):
                        try:
                            assert await task == expected
                            answered += 1
                        except asyncio.CancelledError:
                            cancelled += 1
                assert answered > 0 and cancelled > 0
                # Timed out by wait_for: the same.
                with pytest.raises(asyncio.TimeoutError):
                    await asyncio.wait_for(unit.info(), 0.001)
                assert await unit.server_version() == 321

    asyncio.run(main())


def test_a_call_cancelled_before_its_worker_reached_it_is_never_made(sim_unit: Callable[..., UnitAddress]) -> None:
    host, port = sim_unit()

    async def main() -> None:
        async with orvalis.aio.connect(host, port) as unit, await unit.open_card(*SWITCHES) as card:
            await card.clear_sub(1)
            # The worker held inside the first call, just before its request goes out.
            started, go_on = threading.Event(), threading.Event()
            blocking = card.sync.op_bit

            def held_op_bit(*args: Any) -> None:
                started.set()
                go_on.wait(10)
                blocking(*args)

            card.sync.op_bit = held_op_bit  # type: ignore[method-assign]
            running = asyncio.create_task(card.op_bit(1, 2, True))
            queued = asyncio.create_task(card.op_bit(1, 3, True))
            while not started.is_set():
                await asyncio.sleep(0.001)
            running.cancel()
            queued.cancel()
            go_on.set()
            for task in (running, queued):
                with pytest.raises(asyncio.CancelledError):
                    await task
            card.sync.op_bit = blocking  # type: ignore[method-assign]
            # The call the worker had begun was carried out; the one it had not was never made.
            assert [await card.view_bit(1, 2), await card.view_bit(1, 3)] == [True, False]

    asyncio.run(main())


def test_a_rack_awaited(sim_rack: Callable[..., Any]) -> None:
    copy = sim_rack(DEMO_RACK)
    copy.close()  # the simulated units stay for this test; the rack is opened again below

    async def main() -> None:
        async with orvalis.aio.open_rack(copy.rack_file) as rack:
            assert await rack.can_connect("DMM_HI", "SCOPE") == "available"
            assert await rack.connect("DMM_HI", "SCOPE") == ["DMM_HI", "BUS_A", "MUX_COM", "SCOPE"]
            with pytest.raises(orvalis.PathError) as refused:
                await rack.connect("GEN", "ANALYZER")
            assert refused.value.status == "excluded"
            assert await rack.paths() == [("DMM_HI", "SCOPE", ["BUS_A", "MUX_COM"])]
            assert "DUT1" in [c.name for c in await rack.channels()]
        # Read back in a session of the test's own once the rack has let the cards go.
        async with orvalis.aio.connect(*copy.units["bench"]) as bench, await bench.open_card(1, 4) as matrix:
            assert await matrix.view_crosspoint(1, 1, 4)
        with pytest.raises(orvalis.RackError):
            await orvalis.aio.open_rack(DEMO_RACK.with_name("no-such-rack.toml"))

    asyncio.run(main())


def test_dropped_sessions_cards_and_racks_close_on_their_workers_once(sim_unit: Callable[..., UnitAddress],
                                                                     sim_rack: Callable[..., Any]) -> None:
    """Dropped without close(), an awaitable session, card or rack is closed once collected: on its
    worker, never on the loop's thread, and never a second time after a close by hand."""
    host, port = sim_unit(described())
    copy = sim_rack(DEMO_RACK)
    copy.close()
    records: List[Any] = []

    def free() -> List[Any]:
        with orvalis.connect(host, port) as observer:
            return observer.free_cards()

    async def until(freed: Callable[[], bool]) -> bool:
        for _ in range(100):
            if freed():
                return True
            await asyncio.sleep(0.02)
        return False

    async def main() -> Tuple[int, int, int]:
        unit = await orvalis.aio.connect(host, port)
        worker = await unit._worker.call(threading.get_native_id)
        card = await unit.open_card(*SWITCHES)
        number = card.sync.number
        matrix = await unit.open_card(1, 6)
        assert SWITCHES not in free()
        del card
        gc.collect()
        assert await until(lambda: SWITCHES in free()), "the dropped card stays open"
        assert await unit.card_count(40) == 1  # its session goes on
        del unit, matrix
        gc.collect()
        assert await until(lambda: (1, 6) in free()), "the dropped session stays open"
        # Closed by hand, then dropped: nothing is closed again (a later session may have its SID).
        closed = await orvalis.aio.connect(host, port)
        await closed.close()
        del closed
        holder = await orvalis.aio.connect(host, port)
        held = await holder.open_card(*SWITCHES)
        gc.collect()
        await asyncio.sleep(0.1)
        assert SWITCHES not in free()
        await held.close()
        await holder.close()
        # A rack: its cards are free again for the next rack.
        rack = await orvalis.aio.open_rack(copy.rack_file)
        del rack
        gc.collect()
        for _ in range(100):
            try:
                async with orvalis.aio.open_rack(copy.rack_file):
                    break
            except orvalis.RackError:
                await asyncio.sleep(0.02)
        else:
            raise AssertionError("the dropped rack keeps its cards")
        return threading.get_native_id(), worker, number

    with orvalis.trace(records.append):
        loop_thread, worker, number = asyncio.run(main())
    # Every session disconnected once, every card closed once.
    connects = [r for r in records if r["op"] == "connect"]
    disconnects = [r for r in records if r["op"] == "disconnect"]
    assert len(disconnects) == len(connects) and all(r["status"] == 0 for r in disconnects)
    closes = [r for r in records if r["op"] == "call" and r["name"] == "CloseSpecifiedCard"]
    assert closes and all(r["status"] == 0 for r in closes)
    # The dropped ones on the session's worker, none on the loop's thread.
    assert any(r["thread"] == worker and r["args"] == [number] for r in closes)
    assert any(r["thread"] == worker for r in disconnects)
    assert loop_thread not in {r["thread"] for r in closes}


MISUSE = '''\
import orvalis.aio


async def use(card: orvalis.aio.Card, unit: orvalis.aio.Session) -> str:
    info = await card.sub_info(1, True)
    print(info.rows + info.columns, await unit.count_free_cards() + 1, await unit.server_version())
    state: bool = card.view_bit(1, 2)
    return await card.view_bit(1, 2)
'''


def test_the_awaitable_methods_are_typed(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    from test_packaging import run_mypy

    misuse = tmp_path / "misuse.py"
    misuse.write_text(MISUSE)
    result = run_mypy(misuse)
    assert result.returncode == 1
    assert result.stdout.count("error:") == 2, result.stdout
    assert 'Incompatible types in assignment (expression has type "Coroutine[Any, Any, bool]"' in result.stdout
    assert 'Incompatible return value type (got "bool", expected "str")' in result.stdout
