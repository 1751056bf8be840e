# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis for asyncio: sessions, cards and racks whose calls are awaited.

Example::

    import asyncio
    import orvalis.aio

    async def main() -> None:
        async with orvalis.aio.connect("10.77.1.1", 9900) as unit:
            print(await unit.server_version())
            async with await unit.open_card(1, 5) as card:
                await card.op_bit(1, 1, True)

    asyncio.run(main())

Every blocking call of :mod:`orvalis` has its awaitable form here: :func:`connect` (awaited, or
used in ``async with``) gives a :class:`Session` whose methods are coroutines
(``server_version()``, ``info()``, ``card_count()``, ``free_cards()``, ``open_card()``,
``reconnect()``, ``close()``, the session-wide card functions, and ``locked()`` as an ``async
with``); its :class:`Card` has the 61 card functions' card-level methods, awaited; :func:`open_rack`
gives a :class:`Rack` whose ``connect``, ``disconnect``, ``can_connect``, ``apply_state`` and the
rest are awaited, and whose ``scan`` is an ``async for``.

Threads: each session, and each rack, has a worker of its own, one thread on which its calls run
one after another in the order they were made; the event loop never waits on a unit. Sessions to
several units therefore run side by side (the libraries run calls on different sessions in
parallel), and a slow unit holds up only its own session's calls. A session's ``sync`` is the
blocking :class:`orvalis.Session` underneath, a card's ``sync`` its :class:`orvalis.Card`.

Cancelling: a call whose task is cancelled (``task.cancel()``, ``asyncio.wait_for`` timing out)
before its worker reached it is never made. One the worker already runs goes on to its end: the
request is on the wire, and the unit answers it (a relay it closes is closed); its reply is taken
by that call and dropped, so it can never become another call's result, and the session's next call
runs once it is done, with the session as usable as before.

Dropped without ``close()``: a session, card or rack no longer referenced is closed once it is
garbage-collected, its blocking close handed to its worker (after the calls already given to it),
so that the event loop never waits on it; at interpreter exit it is closed there and then. One
closed by hand is never closed again.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import contextlib
import functools
import inspect
import os
import weakref
from types import TracebackType
from typing import (Any, AsyncIterator, Callable, Generator, Generic, Iterable, List, Optional, Tuple, Type, TypeVar,
                    Union)

from . import _cards, _discovery, _errors, _rack, _session
from ._aio_card_methods import AsyncCardMethods, AsyncSessionMethods

__all__ = ["Card", "Connecting", "OpeningRack", "Rack", "Scan", "Session", "connect", "open_rack"]

T = TypeVar("T")


class _Worker:
    """One thread that runs the calls of one session (or rack), in order.

    A call is handed to the thread with the future its task awaits. The thread looks at that future
    when it reaches the call: cancelled, the call is passed over and never made; otherwise it is
    made, and its outcome goes to the future unless the task was cancelled meanwhile, when it is
    dropped (what an opening call opened is then closed again, off the loop)."""

    def __init__(self, name: str) -> None:
        self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix=name)
        self._stopped = False

    async def call(self, function: Callable[..., T], *args: Any, **kwargs: Any) -> T:
        return await self._run(functools.partial(function, *args, **kwargs), None)

    async def opening(self, function: Callable[[], T], close: Callable[[T], None]) -> T:
        """Runs a call that opens something; what it opens for a task cancelled meanwhile is closed."""
        return await self._run(function, close)

    async def _run(self, function: Callable[[], T], close: Optional[Callable[[T], None]]) -> T:
        if self._stopped:
            # Closed: each call fails at once, as the closed session's (or rack's) own does.
            return function()
        loop = asyncio.get_running_loop()
        waiter: "asyncio.Future[T]" = loop.create_future()

        def close_quietly(opened: T) -> None:
            if close is not None:
                with contextlib.suppress(_errors.Error):
                    close(opened)

        def settle(made: bool, outcome: Any) -> None:  # on the loop
            if waiter.cancelled():
                if made and close is not None:
                    loop.run_in_executor(None, close_quietly, outcome)
            elif made:
                waiter.set_result(outcome)
            else:
                waiter.set_exception(outcome)

        def job() -> None:  # on the worker
            if waiter.cancelled():
                return
            outcome: Any
            try:
                made, outcome = True, function()
            except BaseException as error:
                made, outcome = False, error
            try:
                loop.call_soon_threadsafe(settle, made, outcome)
            except RuntimeError:  # the loop has closed
                if made:
                    close_quietly(outcome)

        self._pool.submit(job)
        return await waiter

    def post(self, function: Callable[[], Any]) -> None:
        """Hands a call to the thread without waiting for it (from a finalizer): it runs after the
        calls already given, before any given later."""
        if self._stopped:
            with contextlib.suppress(_errors.Error):
                function()
            return

        def job() -> None:
            with contextlib.suppress(_errors.Error):
                function()

        self._pool.submit(job)

    def stop(self) -> None:
        """No more calls on the thread, which ends once the calls already given are done; what is
        called later runs at once, on the caller's thread."""
        self._stopped = True
        self._pool.shutdown(wait=False)

    def close_dropped(self, close: Callable[[], Any], last: bool) -> None:
        """The finaliser of a session, card or rack dropped without close(): ``close`` (the
        blocking object's) runs on the thread after the calls already given to it, and the thread
        ends after it when ``last``. Where the thread takes no more calls (it was stopped, or the
        interpreter is exiting) it runs here and now. Its failure is dropped: nobody waits on it."""

        def quietly() -> None:
            with contextlib.suppress(_errors.Error):
                close()

        try:
            if self._stopped:
                raise RuntimeError("stopped")
            self._pool.submit(quietly)
        except RuntimeError:  # stopped, or the interpreter's shutdown has begun
            quietly()
            return
        if last:
            self.stop()


def _finalizer(owner: Any, worker: _Worker, close: Callable[[], Any], last: bool) -> weakref.finalize:
    """Hands ``close`` to ``worker`` once ``owner`` is collected (or at interpreter exit), unless
    detached first; ``close`` keeps the blocking object alive until then."""
    return weakref.finalize(owner, worker.close_dropped, close, last)


Closing = TypeVar("Closing", bound="_ClosedOnExit")


class _ClosedOnExit:
    """``async with`` closes it when the block ends; a failure to close does not replace the
    block's own exception."""

    async def close(self) -> None:
        raise NotImplementedError

    async def __aenter__(self: Closing) -> Closing:
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        if kind is not None:
            with contextlib.suppress(_errors.Error):
                await self.close()
        else:
            await self.close()


class Session(AsyncSessionMethods, _ClosedOnExit):
    """An open session to a unit, from :func:`connect`; every method is a coroutine.

    Besides those below, every session-wide card function (``open_cards``, ``count_free_cards``,
    ``find_free_cards``, ``version``, ...) is a method, awaited. ``async with`` closes the session
    when the block ends.
    """

    def __init__(self, session: _session.Session, worker: _Worker) -> None:
        self.sync = session
        self._worker = worker
        self._finalizer = _finalizer(self, worker, session.close, True)

    @property
    def host(self) -> str:
        return self.sync.host

    @property
    def port(self) -> int:
        return self.sync.port

    def __repr__(self) -> str:
        return f"<orvalis.aio.Session {self.sync!r}>"

    async def server_version(self) -> int:
        """The version of the unit's server."""
        return await self._worker.call(lambda: self.sync.server_version)

    async def info(self) -> str:
        """The unit's information text."""
        return await self._worker.call(lambda: self.sync.info)

    async def card_count(self, card_type: int) -> int:
        """The number of cards of a type in the unit."""
        return await self._worker.call(self.sync.card_count, card_type)

    async def free_cards(self) -> List[Tuple[int, int]]:
        """The (bus, slot) of every card no client has open."""
        return await self._worker.call(self.sync.free_cards)

    async def open_card(self, bus: int, slot: int, read_only: bool = False) -> "Card":
        """Opens the card at a bus and slot; use the result in ``async with``."""
        card = await self._worker.call(self.sync.open_card, bus, slot, read_only)
        return Card(card, self)

    async def reconnect(self, timeout: Optional[float] = None) -> None:
        """Connects again to the same unit and port and opens the cards again
        (:meth:`orvalis.Session.reconnect`)."""
        await self._worker.call(self.sync.reconnect, timeout)

    @contextlib.asynccontextmanager
    async def locked(self, wait: float = 0.0) -> AsyncIterator["Session"]:
        """``async with unit.locked(wait):`` exclusive access to the unit while the block runs."""
        hold = self.sync.locked(wait)
        await self._worker.call(hold.__enter__)
        try:
            yield self
        finally:
            await self._worker.call(hold.__exit__, None, None, None)

    async def close(self) -> None:
        """Closes the session's cards, then disconnects; a second call does nothing."""
        self._finalizer.detach()
        try:
            await self._worker.call(self.sync.close)
        finally:
            self._worker.stop()


class Card(AsyncCardMethods, _ClosedOnExit):
    """A card opened on a :class:`Session`; every card-level card function is a method, awaited
    (``await card.op_bit(1, 3, True)``). ``async with`` closes the card when the block ends."""

    def __init__(self, card: _session.Card, session: Session) -> None:
        self.sync = card
        self.session = session
        self._worker = session._worker
        self._finalizer = _finalizer(self, self._worker, card.close, False)

    @property
    def bus(self) -> int:
        return self.sync.bus

    @property
    def slot(self) -> int:
        return self.sync.slot

    def __repr__(self) -> str:
        return f"<orvalis.aio.Card {self.sync!r}>"

    async def close(self) -> None:
        """Closes the card on the unit."""
        self._finalizer.detach()
        await self._worker.call(self.sync.close)


def _awaitable(name: str, blocking: Callable[..., Any]) -> Callable[..., Any]:
    """The coroutine method of one generated card function: the blocking method on the worker."""

    async def method(self: Any, *args: Any, **kwargs: Any) -> Any:
        return await self._worker.call(getattr(self.sync, name), *args, **kwargs)

    method.__name__ = method.__qualname__ = name
    method.__doc__ = blocking.__doc__
    method.__signature__ = inspect.signature(blocking)  # type: ignore[attr-defined]
    return method


for _row in _cards.CARD_FUNCTIONS:
    _owner, _blocking = (Card, _session.Card) if _row.card_level else (Session, _session.Session)
    setattr(_owner, _row.method, _awaitable(_row.method, getattr(_blocking, _row.method)))


Opened = TypeVar("Opened")


class _Opening(Generic[Opened]):
    """An opening on a worker of its own: await it for what it opens, or use it in ``async with``,
    which closes that at the end of the block."""

    def __init__(self, name: str, opening: Callable[[], Any], closing: Callable[[Any], None],
                 made: Callable[[Any, _Worker], Opened]) -> None:
        self._name = name
        self._opening = opening
        self._closing = closing
        self._made = made
        self._opened: Optional[Opened] = None

    async def _open(self) -> Opened:
        worker = _Worker(self._name)
        try:
            blocking = await worker.opening(self._opening, self._closing)
        except BaseException:
            worker.stop()
            raise
        return self._made(blocking, worker)

    def __await__(self) -> Generator[Any, None, Opened]:
        return self._open().__await__()

    async def __aenter__(self) -> Opened:
        self._opened = await self._open()
        return self._opened

    async def __aexit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        assert isinstance(self._opened, _ClosedOnExit)
        await self._opened.__aexit__(kind, value, traceback)


class Connecting(_Opening[Session]):
    """What :func:`connect` gives: await it for the :class:`Session`, or use it in ``async with``,
    which closes the session at the end of the block."""


def connect(host: str, port: Optional[int] = None, timeout: float = 1.0,
            echo_port: int = _discovery.ECHO_DIRECT_PORT, reconnect: Union[bool, float] = False) -> Connecting:
    """Opens a session to a unit, as :func:`orvalis.connect` does, on a worker of its own:
    ``unit = await orvalis.aio.connect(...)`` or ``async with orvalis.aio.connect(...) as unit``."""
    return Connecting("orvalis-session", functools.partial(_session.connect, host, port, timeout, echo_port, reconnect),
                      _session.Session.close, Session)


class Rack(_ClosedOnExit):
    """An open rack file, from :func:`open_rack`; its calls are awaited and run one at a time on
    the rack's worker (:class:`orvalis.Rack` for what each does). ``sync`` is the blocking rack."""

    def __init__(self, rack: _rack.Rack, worker: _Worker) -> None:
        self.sync = rack
        self._worker = worker
        self._finalizer = _finalizer(self, worker, rack.close, True)

    async def can_connect(self, a: str, b: str) -> str:
        return await self._worker.call(self.sync.can_connect, a, b)

    async def connect(self, a: str, b: str) -> List[str]:
        return await self._worker.call(self.sync.connect, a, b)

    async def disconnect(self, a: str, b: str) -> None:
        await self._worker.call(self.sync.disconnect, a, b)

    async def clear(self) -> None:
        await self._worker.call(self.sync.clear)

    async def refresh(self) -> None:
        await self._worker.call(self.sync.refresh)

    async def path(self, a: str, b: str) -> Tuple[List[str], List[str]]:
        return await self._worker.call(self.sync.path, a, b)

    async def paths(self) -> List[Tuple[str, str, List[str]]]:
        return await self._worker.call(self.sync.paths)

    async def stray(self) -> List[str]:
        return await self._worker.call(self.sync.stray)

    async def channels(self) -> List[_rack.Channel]:
        return await self._worker.call(self.sync.channels)

    async def leases(self) -> List[Tuple[str, str, List[str], _rack.Holder]]:
        return await self._worker.call(self.sync.leases)

    async def break_lease(self, a: str, b: str) -> None:
        await self._worker.call(self.sync.break_lease, a, b)

    async def next_change(self, timeout: float = 1.0) -> Optional[_rack.Change]:
        """Waits on a thread of its own, beside the rack's other calls (a rack shared through a
        station service lets the two go side by side)."""
        return await asyncio.to_thread(self.sync.next_change, timeout)

    async def states(self) -> List[Tuple[str, List[Tuple[str, str]]]]:
        return await self._worker.call(self.sync.states)

    async def apply_state(self, name: str) -> None:
        await self._worker.call(self.sync.apply_state, name)

    async def current_state(self) -> Optional[str]:
        return await self._worker.call(self.sync.current_state)

    async def wear(self) -> Tuple[List[_rack.CardWear], List[_rack.RelayWear]]:
        return await self._worker.call(self.sync.wear)

    def scan(self, pairs: Iterable[Tuple[str, str]], dwell: float = 0.0) -> "Scan":
        """``async for step in rack.scan([("DMM_HI", "DUT1"), ...], dwell=0.01):``, each step
        switched on the rack's worker (:meth:`orvalis.Rack.scan`)."""
        return Scan(self, list(pairs), dwell)

    async def close(self) -> None:
        """Closes the rack's cards and sessions; the relays stay as they are."""
        self._finalizer.detach()
        try:
            await self._worker.call(self.sync.close)
        finally:
            self._worker.stop()


def _next_step(steps: _rack.Scan) -> Optional[_rack.ScanStep]:
    return next(steps, None)


class Scan:
    """A scan of :meth:`Rack.scan`, begun at the first step: ``async for step in scan``, or
    ``async with rack.scan(...) as steps``. Leaving the loop early (``break``, an exception, the
    task cancelled), ``aclose()`` and the end of the ``async with`` block open every relay the
    scan closed: the opening is handed to the rack's worker before any later call of the rack."""

    def __init__(self, rack: Rack, pairs: List[Tuple[str, str]], dwell: float) -> None:
        self._rack = rack
        self._pairs = pairs
        self._dwell = dwell
        self._steps: Optional[_rack.Scan] = None
        self._done = False

    def __aiter__(self) -> "Scan":
        return self

    async def __anext__(self) -> _rack.ScanStep:
        if self._done:
            raise StopAsyncIteration
        try:
            if self._steps is None:
                self._steps = await self._rack._worker.call(self._rack.sync.scan, self._pairs, self._dwell)
            step = await self._rack._worker.call(_next_step, self._steps)
        except _errors.Error:
            self._done = True  # the library stopped the scan and opened its relays
            raise
        if step is None:
            self._done = True
            raise StopAsyncIteration
        return step

    async def aclose(self) -> None:
        """Stops the scan, opening every relay it closed (nothing once it is over)."""
        if not self._done and self._steps is not None:
            self._done = True
            await self._rack._worker.call(self._steps.close)
        self._done = True

    async def __aenter__(self) -> "Scan":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        await self.aclose()

    def __del__(self) -> None:
        if not self._done and self._steps is not None:
            self._done = True
            self._rack._worker.post(self._steps.close)


class OpeningRack(_Opening[Rack]):
    """What :func:`open_rack` gives: await it for the :class:`Rack`, or use it in ``async with``."""


def open_rack(path: Union[str, "os.PathLike[str]", None] = None, read_only: bool = False, *,
              service: Optional[str] = None, token_file: Union[str, "os.PathLike[str]", None] = None,
              keep: bool = False, tls_ca: Union[str, "os.PathLike[str]", None] = None) -> OpeningRack:
    """Opens a rack file as :class:`orvalis.Rack` does (its units connected, its cards opened and
    checked, or through the station service it names, or ``service``), on a worker of its own:
    ``rack = await orvalis.aio.open_rack(path)`` or ``async with orvalis.aio.open_rack(path) as
    rack``."""
    opening = functools.partial(_rack.Rack, path, read_only, service=service, token_file=token_file, keep=keep,
                                tls_ca=tls_ca)
    return OpeningRack("orvalis-rack", opening, _rack.Rack.close, Rack)
