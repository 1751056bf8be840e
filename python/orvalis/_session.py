# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Sessions to units (or the local system) and the cards opened on them."""

from __future__ import annotations

import contextlib
import ctypes
import re
import socket
import threading
import time
import weakref
from typing import Any, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _cards, _discovery, _errors, _lib, _limits
from ._card_methods import CardMethods, SessionMethods

INFO_CAPACITY = 1024
OPEN_AGAIN = 0x2007  # a card number from before the session's last reconnect

# How long a session from connect(..., reconnect=True) waits for its unit to
# come back, and the pauses between its tries: from the first, doubling up
# to the longest.
RECONNECT_WITHIN = 60.0
RECONNECT_FIRST_PAUSE = 0.05
RECONNECT_LONGEST_PAUSE = 0.5


class _SessionHandle:
    """A session's SID, shared by the session and its finaliser: None once the session is closed."""

    __slots__ = ("sid",)

    def __init__(self, sid: int) -> None:
        self.sid: Optional[int] = sid


class _CardHandle:
    """A card's number, shared by the card and its finaliser: None once the card is closed (or,
    after a reconnect that could not open it again, until one does)."""

    __slots__ = ("number",)

    def __init__(self, number: Optional[int]) -> None:
        self.number = number


def _close_session(handle: _SessionHandle) -> int:
    """Closes the session's cards, then disconnects; the disconnect's code. Run once per session
    (by close(), by the garbage collector or at interpreter exit), never twice."""
    sid, handle.sid = handle.sid, None
    if sid is None:
        return 0
    # Straight to the library: closing never reconnects. A process out of
    # descriptors may not load the card library; the session still goes,
    # and with it a descriptor.
    with contextlib.suppress(_lib.LibraryError, OSError):
        _cards.korva().KORVA_CloseCards(sid)
    return int(_lib.tavren().TAVREN_Disconnect(sid))


def _close_card(session: _SessionHandle, card: _CardHandle) -> int:
    """Closes the card on the unit while its session is open; the code. Run once per card."""
    number, card.number = card.number, None
    if number is None or session.sid is None:
        return 0
    # Straight to the library: closing never reconnects.
    return int(_cards.korva().KORVA_CloseSpecifiedCard(session.sid, number))


def _close_on_exit(target: Any, raising: bool) -> None:
    """Closes a session or card leaving its block. When the block is already raising, a failure to
    close (a lost connection, say) does not replace the block's own exception."""
    if raising:
        with contextlib.suppress(_errors.Error):
            target.close()
    else:
        target.close()


class Session(SessionMethods):
    """An open session to a unit, from :func:`connect` or :func:`connect_local`.

    Use it as a context manager, or call :meth:`close`. Closing disconnects;
    the unit then frees the cards this session opened. Besides the methods
    below, every session-level card function (``open_cards``,
    ``count_free_cards``, ``find_free_cards``, ``version``, ...) is a method,
    generated from the card function table. Any method may be called from any
    thread. Calls on one session run one after another, each whole (the
    library holds the session for each call); calls on different sessions run
    in parallel, so a thread of its own with a session of its own per unit is
    the way to drive several units at once. The last error an exception's
    code comes from is kept per thread.

    A session dropped without :meth:`close` (a notebook cell run again) is
    closed once it is garbage-collected, or at the latest when the
    interpreter exits, so that the unit frees its cards at once; one closed
    by hand is never closed again.

    A unit that restarts or drops off the network forgets this session's
    cards; the calls then raise :class:`UnitConnectionError`.
    :meth:`reconnect` connects again and opens the cards again. A session
    from ``connect(..., reconnect=True)`` does that by itself when a call
    finds the connection gone, and that call raises
    :class:`UnitRestartedError` (see :func:`connect`).
    """

    def __init__(self, sid: int, host: str, port: int, timeout: float = 1.0,
                 reconnect_within: Optional[float] = None) -> None:
        self._handle = _SessionHandle(sid)
        # Closes the session when it is collected, or at exit: never both.
        self._finalizer = weakref.finalize(self, _close_session, self._handle)
        self.host = host
        self.port = port
        self.timeout = timeout
        self.reconnect_within = reconnect_within
        # The cards opened through open_card and not closed, opened again by a reconnect.
        self._cards: "weakref.WeakSet[Card]" = weakref.WeakSet()
        self._cards_lock = threading.Lock()  # guards _cards: threads may open and close cards
        self._reconnect_lock = threading.Lock()
        self._reconnecting_thread: Optional[int] = None
        self._connections = 1  # reconnects that succeeded, plus the first connect

    @property
    def sid(self) -> Optional[int]:
        """The session's SID; None once it is closed."""
        return self._handle.sid

    def _sid(self) -> int:
        sid = self._handle.sid
        if sid is None:
            raise _errors.make(0x1002)
        return sid

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        _close_on_exit(self, exc_type is not None)

    def __repr__(self) -> str:
        state = "closed" if self.sid is None else f"sid={self.sid}"
        return f"<orvalis.Session {self.host or 'local'}:{self.port} {state}>"

    def close(self) -> None:
        """Closes the cards this session opened, then disconnects; a second call does nothing.

        A unit frees a disconnected client's cards only once it notices the
        closed connection; closing them first makes them free for the next
        client as soon as this returns. That step is best effort: a session
        whose connection is already lost still disconnects.
        """
        code = self._finalizer()  # None when the session was closed already
        if code is not None:
            with self._cards_lock:
                self._cards.clear()
            _errors.check(code)

    @property
    def server_version(self) -> int:
        """The version of the unit's server."""
        seen = self._connections
        value = _lib.tavren().TAVREN_SbVersion(self._sid())
        if value < 0:
            raise self._failure(_cards.last_error(self._sid()), seen)
        return int(value)

    @property
    def info(self) -> str:
        """The unit's information text."""
        buffer = ctypes.create_string_buffer(INFO_CAPACITY)
        seen = self._connections
        self._check(_lib.tavren().TAVREN_SbInfo(self._sid(), buffer, INFO_CAPACITY), seen)
        return _lib.text(buffer.value)

    def card_count(self, card_type: int) -> int:
        """The number of cards of a type in the unit."""
        seen = self._connections
        value = _lib.tavren().TAVREN_GetCountCardType(self._sid(), card_type)
        if value < 0:
            raise self._failure(_cards.last_error(self._sid()), seen)
        return int(value)

    @contextlib.contextmanager
    def locked(self, wait: float = 0.0) -> Iterator["Session"]:
        """Exclusive access to the unit for this session while the block runs.

        ``wait`` is how long the unit may keep the request waiting for
        another client's lock, in seconds (0: fail at once with
        :class:`UnitTimeoutError` when the unit is held).
        """
        seen = self._connections
        self._check(_lib.tavren().TAVREN_DeviceLock(self._sid(), int(wait * 1000)), seen)
        try:
            yield self
        finally:
            seen = self._connections
            self._check(_lib.tavren().TAVREN_DeviceUnlock(self._sid()), seen)

    def free_cards(self) -> List[Tuple[int, int]]:
        """The (bus, slot) of every card no client has open.

        Raises :class:`CountError`, without asking for the list, when the unit
        reports more free cards than one unit can list (``MAX_FREE_CARDS``).
        """
        count = self.count_free_cards()
        _limits.check(f"unit {self.host or 'local'}", count, "free cards", _limits.MAX_FREE_CARDS)
        if count == 0:
            return []
        found = self.find_free_cards(count)
        return list(zip(found.buses, found.slots))

    def open_card(self, bus: int, slot: int, read_only: bool = False) -> "Card":
        """Opens the card at a bus and slot; use the result as a context manager."""
        if read_only:
            number = self.open_specified_card_for_read(bus, slot)
        else:
            number = self.open_specified_card(bus, slot)
        card = Card(self, number, bus, slot, read_only=read_only)
        with self._cards_lock:
            self._cards.add(card)
        return card

    @property
    def connections(self) -> int:
        """How many times the session has connected: 1, plus one per reconnect that succeeded."""
        count = ctypes.c_uint32(0)
        _errors.check(_lib.tavren().TAVREN_GetConnectionCount(self._sid(), ctypes.byref(count)))
        return int(count.value)

    def reconnect(self, timeout: Optional[float] = None) -> None:
        """Connects the session again to the same unit and port, then opens again every card
        opened through :meth:`open_card` and not closed, so that those :class:`Card` objects
        keep working (with new card numbers).

        ``timeout`` (seconds, by default the session's) bounds the ping and the connect. The
        unit forgot what the old connection had: its outputs are off, masks cleared, and the
        device lock of :meth:`locked` is gone. Raises :class:`UnitConnectionError` when the unit
        cannot be reached (the session stays open: try again later), or the error of a card that
        cannot be opened again (that card's number is then None; the others are open).
        """
        sid = self._sid()
        with self._reconnect_lock:
            self._reconnect_locked(sid, self.timeout if timeout is None else timeout)

    def _reconnect_locked(self, sid: int, timeout: float) -> None:
        self._reconnecting_thread = threading.get_ident()
        try:
            _errors.check(_lib.tavren().TAVREN_Reconnect(sid, int(timeout * 1000)))
            try:
                self._open_cards_again(sid)
            finally:
                # Counted once the cards have their new numbers: a call that read the
                # count before this and failed was made on the old connection.
                self._connections += 1
        finally:
            self._reconnecting_thread = None

    def _open_cards_again(self, sid: int) -> None:
        lib = _cards.korva()
        first_failure: Optional[_errors.Error] = None
        with self._cards_lock:
            cards = sorted(self._cards, key=lambda c: (c.bus, c.slot))
        for card in cards:
            # The old number is refused until closed or opened again; closing
            # it asks nothing of the unit. A card whose opening failed on an
            # earlier try has none.
            # Until the new number is known, another thread's call on the card
            # uses the old one, which is refused (see _failure).
            if card.number is not None:
                lib.KORVA_CloseSpecifiedCard(sid, card.number)
            number = ctypes.c_uint32(0)
            opener = lib.KORVA_OpenSpecifiedCardForRead if card.read_only else lib.KORVA_OpenSpecifiedCard
            code = opener(sid, card.bus, card.slot, ctypes.byref(number))
            if code == 0:
                card.number = int(number.value)
            else:
                card.number = None
                if first_failure is None:
                    first_failure = _errors.make(code)
        if first_failure is not None:
            raise first_failure

    def _check(self, code: int, seen: int) -> None:
        if code != 0:
            raise self._failure(code, seen)

    def _connected(self) -> int:
        return self._connections

    def _failure(self, code: int, seen: int) -> _errors.Error:
        """The exception for a failed call's code; ``seen`` is the session's count of connects
        read before the call.

        On a session that reconnects, a connection error first waits for the unit (tries with
        pauses that double, for at most ``reconnect_within`` seconds) and, once connected again
        with the cards opened again, becomes :class:`UnitRestartedError`; when the unit stays
        away it is the error itself, and the next call tries again. A call that failed because
        another thread connected the session again meanwhile (a connection error, or a card
        number from before that reconnect) waits for that thread to open the cards again and
        becomes :class:`UnitRestartedError` too."""
        error = _errors.make(code)
        gone = isinstance(error, _errors.UnitConnectionError)
        if (self.reconnect_within is None or not (gone or code == OPEN_AGAIN)
                or self.sid is None or self._reconnecting_thread == threading.get_ident()):
            return error
        sid = self.sid
        start = time.monotonic()
        with self._reconnect_lock:
            if self._connections != seen:
                return _errors.UnitRestartedError(error.code, error.message, time.monotonic() - start)
            if not gone:
                return error  # a number the program kept from before a reconnect of its own
            deadline = start + self.reconnect_within
            pause = RECONNECT_FIRST_PAUSE
            while True:
                try:
                    self._reconnect_locked(sid, self.timeout)
                    return _errors.UnitRestartedError(error.code, error.message, time.monotonic() - start)
                except _errors.UnitConnectionError:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return error
                    time.sleep(min(pause, left))
                    pause = min(pause * 2, RECONNECT_LONGEST_PAUSE)


class Card(CardMethods):
    """A card opened on a session; every card-level card function is a method.

    ``card.op_bit(sub, bit, True)``, ``card.view_bit(sub, bit)``,
    ``card.sub_info(sub, output=True)`` and the rest are generated from the
    card function table (see ``orvalis.CARD_FUNCTIONS``). Closing the card
    (or leaving its ``with`` block) closes it on the unit; a card dropped
    without either is closed once it is garbage-collected, or at interpreter
    exit, and with it the session :func:`open_resource` made for it.
    """

    def __init__(self, session: Session, number: int, bus: int = 0, slot: int = 0,
                 owns_session: bool = False, read_only: bool = False) -> None:
        self.session = session
        self._open = _CardHandle(number)
        # Closes the card when it is collected, or at exit (before its
        # session, made earlier): never both. An owned session, held by
        # this card alone, is collected with it and closes itself.
        self._finalizer = weakref.finalize(self, _close_card, session._handle, self._open)
        self.bus = bus
        self.slot = slot
        self.read_only = read_only
        self._owns_session = owns_session

    @property
    def number(self) -> Optional[int]:
        """The card's number on its session; None once it is closed."""
        return self._open.number

    @number.setter
    def number(self, value: Optional[int]) -> None:
        self._open.number = value

    def _failure(self, code: int, seen: int) -> _errors.Error:
        return self.session._failure(code, seen)

    def _connected(self) -> int:
        return self.session._connections

    def _sid(self) -> int:
        if self.number is None:
            raise _errors.make(1)  # No card has the specified number.
        return self.session._sid()

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        _close_on_exit(self, exc_type is not None)

    def __repr__(self) -> str:
        return f"<orvalis.Card {self.bus}.{self.slot} number={self.number}>"

    def close(self) -> None:
        """Closes the card (and the session :func:`open_resource` made for it)."""
        try:
            with self.session._cards_lock:
                self.session._cards.discard(self)
            code = self._finalizer()  # None when the card was closed already
            if code:
                _errors.check(code)
        finally:
            self.number = None
            if self._owns_session:
                self.session.close()


_cards.install(Card, Session)


def connect(host: str, port: Optional[int] = None, timeout: float = 1.0,
            echo_port: int = _discovery.ECHO_DIRECT_PORT, reconnect: Union[bool, float] = False) -> Session:
    """Opens a session to a unit at a dotted IPv4 address or host name.

    Without ``port`` the session port is taken from the unit's direct echo
    reply on ``echo_port``. ``timeout`` (seconds) bounds the ping, the
    connect and every later reply.

    ``reconnect=True`` (or a number of seconds, ``True`` being 60): a call
    that finds the unit gone (:class:`UnitConnectionError`) waits for it,
    trying to connect again with pauses from 0.05 s doubling up to 0.5 s, for
    at most that long. Once connected, with the cards of :meth:`Session.open_card`
    opened again, the call raises :class:`UnitRestartedError`, once: it was not
    made, and the unit's outputs are all off, so the program sets up again
    what it needs and goes on. When the unit stays away the call raises its
    :class:`UnitConnectionError`, and the next call waits again.
    """
    if reconnect is True:
        within: Optional[float] = RECONNECT_WITHIN
    elif reconnect is False:
        within = None
    else:
        within = float(reconnect)
        if within < 0:
            raise ValueError(f"reconnect must be True, False or seconds >= 0, not {reconnect!r}")
    if port is None:
        # The direct echo takes a dotted address only.
        try:
            address = socket.gethostbyname(host)
        except OSError as e:
            raise _errors.from_os_error(e, 0x1003) from e
        port = _discovery.find_direct(address, echo_port, timeout)[0].session_port
    sid = ctypes.c_uint32(0)
    _errors.check(_lib.tavren().TAVREN_Connect(0, host.encode(), port, int(timeout * 1000),
                                               ctypes.byref(sid)))
    return Session(int(sid.value), host, port, timeout, within)


def connect_local() -> Session:
    """Opens a session to the local system's cards (through the local card driver)."""
    sid = ctypes.c_uint32(0)
    _errors.check(_lib.tavren().TAVREN_Connect(0, b"PXI", 0, 0, ctypes.byref(sid)))
    return Session(int(sid.value), "", 0)


class Resource(NamedTuple):
    """A parsed resource string: host ("" for the local system), bus and slot."""

    host: str
    bus: int
    slot: int


_RESOURCE = re.compile(r"(?i)^\s*(?:TCPIP0?::(?P<host>[^:\s]+)|(?P<pxi>PXI)0?)::(?P<bus>\d+)\.(?P<slot>\d+)::INSTR?\s*$")


def parse_resource(text: str) -> Resource:
    """Parses "TCPIP::<host>::<bus>.<slot>::INST" (or a "PXI::<bus>.<slot>::INST" for the local
    system; "TCPIP0", "INSTR" and any letter case accepted). Raises ValueError otherwise."""
    match = _RESOURCE.match(text)
    if match is None:
        raise ValueError(f"not a card resource: {text!r} (expected TCPIP::<host>::<bus>.<slot>::INST)")
    bus, slot = int(match["bus"]), int(match["slot"])
    if bus > 0xFFFFFFFF or slot > 0xFFFFFFFF:
        raise ValueError(f"bus or slot out of range in {text!r}")
    host = match["host"] or ""
    # "PXI" as the host names the local system, as it does for the bridge.
    return Resource("" if host.upper() == "PXI" else host, bus, slot)


def open_resource(resource: str, timeout: float = 1.0, port: Optional[int] = None,
                  reconnect: Union[bool, float] = False) -> Card:
    """Connects to the unit a resource string names and opens its card; closing the card also
    closes that session. ``reconnect`` is :func:`connect`'s, for a unit on the network."""
    parsed = parse_resource(resource)
    session = connect(parsed.host, port, timeout, reconnect=reconnect) if parsed.host else connect_local()
    try:
        card = session.open_card(parsed.bus, parsed.slot)
    except BaseException:
        session.close()
        raise
    card._owns_session = True
    return card
