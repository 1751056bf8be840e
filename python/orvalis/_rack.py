# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Paths switched by channel name from a rack file, over libsarna.so.1."""

from __future__ import annotations

import ctypes
import os
import threading
import warnings
import weakref
from types import TracebackType
from typing import Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Type, Union

from . import _lib
from ._errors import Error
from ._errors import message as _bridge_message

_REFUSED = 0x3001
_NO_SUCH_ENTRY = 0x300B
_NOT_SERVED = 0x300C
_NO_CHANGE = 0x300E
_CARD_IN_USE_BY_OTHER = 0x1020
_OPEN_READ_ONLY = 1
_OPEN_KEEP_LEASES = 2
_PATH_TEXT = 4096
_STATE_TEXT = 1 << 16  # a state's pairs (at most 256 of two names), the warnings
_ERROR_TEXT = 4096
_HOLDER_STATES = {0: "live", 1: "kept", 2: "orphaned", 3: "unknown"}


class Holder(NamedTuple):
    """Who holds a closed path of a rack shared through a station service.

    ``state`` is ``live``, ``kept``, ``orphaned`` or ``unknown`` (no client's:
    found closed by the service); ``since`` is when the path was taken, in
    seconds since 1970 (0 when not known); ``own`` whether it is this rack's.
    """

    user: str
    host: str
    program: str
    pid: int
    state: str
    since: int
    own: bool

    def __str__(self) -> str:
        if self.state == "unknown":
            return "unknown"
        text = f"{self.user}@{self.host}"
        if self.program:
            text += f" {self.program}"
        if self.pid:
            text += f" pid {self.pid}"
        return text


class Change(NamedTuple):
    """A change of a shared rack's paths, pushed by the service.

    ``change`` is ``connected``, ``disconnected``, ``broken``, ``expired``,
    ``orphaned``, ``adopted``, ``found``, ``lost`` or ``overflow`` (changes
    were dropped for a reader that fell behind).
    """

    change: str
    path: str
    holder: Holder
    by: Holder
    time: int


def _holder(h: "_lib.SarnaHolder") -> Holder:
    return Holder(_lib.text(h.User), _lib.text(h.Host), _lib.text(h.Program), h.Pid,
                  _HOLDER_STATES.get(h.State, "unknown"), h.Since, bool(h.Own))


class RackError(Error):
    """A failure of the rack library: the file, a unit, a card or a relay.

    ``details`` names what was at fault: ``FILE:LINE:COLUMN: what is wrong``
    for the rack file, the relay for a read-back mismatch; after a move that
    failed part-way, the relays it left closed (and those that may be closed
    on a unit that could not be read back).
    """

    details: str
    hint: str

    def __init__(self, code: int, message: str, details: str = "", hint: str = "") -> None:
        super().__init__(code, message)
        self.details = details
        self.hint = hint

    def __str__(self) -> str:
        text = super().__str__()
        text = f"{text}: {self.details}" if self.details else text
        return f"{text}. {self.hint}" if self.hint else text


class PathError(RackError):
    """A connect, disconnect, state or scan the rules refused; nothing moved.

    ``status`` is the word: ``exists``, ``no-path``, ``in-use``,
    ``source-conflict``, ``excluded``, ``unknown-channel``,
    ``not-an-endpoint``, ``same-channel``, ``unknown-state`` or, on a rack
    shared through a station service, ``held-by``; ``details`` names the
    channel and the rule ("METER to PIN9: unknown-channel: PIN9 is not a
    channel of the rack"). For ``held-by``, ``holder`` is who holds what the
    request needed and ``held`` that path (both None otherwise).
    """

    status: str
    holder: Optional[Holder]
    held: Optional[str]

    def __init__(self, status: str, details: str, holder: Optional[Holder] = None,
                 held: Optional[str] = None) -> None:
        super().__init__(_REFUSED, _message(_REFUSED), details)
        self.status = status
        self.holder = holder
        self.held = held

    def __str__(self) -> str:
        return self.details or self.status


class RackWarning(UserWarning):
    """What a rack warns of when it opens: a relay past 80% of its rated life (the rack file's
    ``life =``), a wear ledger that cannot be read or written."""


class ScanStep(NamedTuple):
    """One step of a scan: its number (from 0) and its two channels."""

    step: int
    a: str
    b: str


class CardWear(NamedTuple):
    """A card's relay operations: those its wear ledger counted (every program's), and the
    card's own count (``KORVA_CardOpsCount``; None when it could not say)."""

    card: str
    id: str
    counted: int
    card_ops: Optional[int]
    life: Optional[int]


class RelayWear(NamedTuple):
    """One relay's operations in its card's ledger, and the channels it joins."""

    card: str
    relay: str
    channels: List[str]
    operations: int
    life: Optional[int]


class Channel(NamedTuple):
    """One channel of the rack, as the file names it."""

    name: str
    unit: str
    card: str
    sub: int
    terminal: str
    source: bool
    configuration: bool


def _message(code: int) -> str:
    buffer = ctypes.create_string_buffer(128)
    _lib.sarna().SARNA_ErrorCodeToMessage(code, buffer, len(buffer))
    return _lib.text(buffer.value)


# The racks of this process not closed yet, to say whose a card in use can be.
_open_racks: "weakref.WeakSet[Rack]" = weakref.WeakSet()


def _in_use_hint(details: str, opening: Optional["Rack"] = None) -> str:
    """What to do when a card of the rack is open in another client's session; "" for other failures."""
    if _bridge_message(_CARD_IN_USE_BY_OTHER) not in details:
        return ""
    others = [r for r in list(_open_racks) if r is not opening and r._handle is not None]
    if others:
        files = ", ".join(sorted({r._file for r in others}))
        return (f"This process has {len(others)} other Rack(s) open ({files}), which may hold the card: "
                "close them (close(), or the end of their with block); one dropped without close() "
                "lets its cards go once it is garbage-collected (del it, then gc.collect()). "
                "Else another program has the card open (the finder, orvalis-cli, another Python "
                "process): close it there")
    return ("No Rack of this process is open, so another client holds the card: a session of this "
            "process (orvalis.connect ... open_card) or another program (the finder, orvalis-cli, "
            "another Python process); close it there. Session.free_cards() lists the cards no "
            "session holds")


def _close_handle(handle: Optional[int]) -> None:
    if handle is not None:
        _lib.sarna().SARNA_Close(handle)


def _word(status: int) -> str:
    """A status's word; a status the library does not know (from a mismatched library) raises."""
    buffer = ctypes.create_string_buffer(32)
    code = _lib.sarna().SARNA_StatusWord(status, buffer, len(buffer))
    if code != 0:
        raise RackError(code, _message(code), f"status {status} is not one the rack library knows")
    return _lib.text(buffer.value)


class Rack:
    """An open rack file: its units connected, its cards opened and checked.

    ``Rack(path)`` reads the file, connects every unit, opens every card,
    checks each ID text and sub-unit against the file and reads the relays
    back; ``read_only=True`` opens the cards for reading (``can_connect``,
    ``paths`` and ``stray`` then work beside another program holding them).
    Use it in a ``with`` block, or call :meth:`close`; the relays stay as
    they are when the rack closes. A rack dropped without either closes
    when it is garbage-collected, or at the latest when the interpreter
    exits, so its cards are free again for the next rack (a notebook cell
    run again).

    Shared racks: a rack file whose ``[station]`` table names a service, or
    ``Rack(service="unix:/run/orvalis/bench.sock")`` (``token_file`` for a
    ``tcp:`` service, reached over TLS: ``tls_ca`` names the service's
    certificate or its CA's, else ``SARNA_TLS_CA``, else the system's CA
    store), goes through that station service: the same calls
    and answers, and the paths this rack closes are its own while it is
    open (for the rack's lease time after; ``keep=True`` keeps them held by
    the terminal session, or by the lease key the environment names:
    docs/station.md). See :meth:`leases`,
    :meth:`break_lease` and :meth:`next_change`.

    Threads: the calls on one rack run one at a time; :meth:`next_change`
    may wait on another thread meanwhile (but not across :meth:`close`).
    """

    def __init__(self, path: Union[str, "os.PathLike[str]", None] = None, read_only: bool = False, *,
                 service: Optional[str] = None, token_file: Union[str, "os.PathLike[str]", None] = None,
                 keep: bool = False, tls_ca: Union[str, "os.PathLike[str]", None] = None) -> None:
        if (path is None) == (service is None):
            raise ValueError("give a rack file or a service address, one of the two")
        lib = _lib.sarna()
        handle = ctypes.c_void_p()
        error = ctypes.create_string_buffer(_ERROR_TEXT)
        flags = (_OPEN_READ_ONLY if read_only else 0) | (_OPEN_KEEP_LEASES if keep else 0)
        if service is not None:
            code = lib.SARNA_OpenServiceEx(service.encode(),
                                           os.fsencode(token_file) if token_file is not None else None,
                                           os.fsencode(tls_ca) if tls_ca is not None else None, flags,
                                           ctypes.byref(handle), error, len(error))
        else:
            assert path is not None
            code = lib.SARNA_Open(os.fsencode(path), flags, ctypes.byref(handle), error, len(error))
        if code != 0:
            details = _lib.text(error.value)
            raise RackError(code, _message(code), details, _in_use_hint(details, self))
        self._file = os.fspath(path) if path is not None else str(service)
        self._handle: Optional[int] = handle.value
        self._lock = threading.Lock()
        # Closes the rack when it is collected, or at exit: never both.
        self._finalizer = weakref.finalize(self, _close_handle, handle.value)
        _open_racks.add(self)
        for line in self.warnings():
            warnings.warn(RackWarning(line), stacklevel=2)

    def __enter__(self) -> "Rack":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def close(self) -> None:
        """Closes the cards and sessions; later calls raise ValueError."""
        with self._lock:
            if self._handle is not None:
                self._finalizer()
                self._handle = None

    def _rack(self) -> int:
        if self._handle is None:
            raise ValueError("the rack is closed")
        return self._handle

    def _last_error(self) -> str:
        buffer = ctypes.create_string_buffer(_ERROR_TEXT)
        _lib.sarna().SARNA_LastError(self._rack(), buffer, len(buffer))
        return _lib.text(buffer.value)

    def _raise(self, code: int) -> None:
        details = self._last_error()
        raise RackError(code, _message(code), details, _in_use_hint(details, self))

    def _refusal(self, word: str, what: str) -> PathError:
        """A refusal in the rack's words; through a station service, a held-by one names the
        holder and the path it holds."""
        details = self._last_error() or f"{what}: {word}"
        if word != "held-by":
            return PathError(word, details)
        holder = _lib.SarnaHolder()
        held = ctypes.create_string_buffer(_PATH_TEXT)
        if _lib.sarna().SARNA_LastHolder(self._rack(), ctypes.byref(holder), held, len(held)) != 0:
            return PathError(word, details)
        return PathError(word, details, _holder(holder), _lib.text(held.value))

    def _pair(self, function: str, a: str, b: str) -> None:
        status = _lib.u32()
        code = getattr(_lib.sarna(), function)(self._rack(), a.encode(), b.encode(), ctypes.byref(status))
        if code == _REFUSED:
            raise self._refusal(_word(status.value), f"{a} to {b}")
        if code != 0:
            self._raise(code)

    def _moved_path(self) -> List[str]:
        """The path the connect or disconnect just made, from that call itself (no card call):
        its channels one by one, as the library lists them."""
        channels: List[str] = []
        name = ctypes.create_string_buffer(_PATH_TEXT)
        while True:
            code = _lib.sarna().SARNA_LastPathChannel(self._rack(), len(channels), name, len(name))
            if code == _NO_SUCH_ENTRY and channels:
                return channels
            if code != 0:
                self._raise(code)
            channels.append(_lib.text(name.value))

    def can_connect(self, a: str, b: str) -> str:
        """The status a connect of ``a`` and ``b`` would get now, as its word ("available", ...)."""
        status = _lib.u32()
        code = _lib.sarna().SARNA_CanConnect(self._rack(), a.encode(), b.encode(), ctypes.byref(status))
        if code != 0:
            self._raise(code)
        return _word(status.value)

    def connect(self, a: str, b: str) -> List[str]:
        """Connects two channels; the path's channels from ``a`` to ``b``.

        Raises :class:`PathError` when the rules refuse (nothing moves),
        :class:`RackError` when a card call fails or a relay reads back wrong
        (its ``details`` then name the relays left closed).
        """
        self._pair("SARNA_Connect", a, b)
        return self._moved_path()

    def disconnect(self, a: str, b: str) -> None:
        """Opens the closed path between ``a`` and ``b`` (PathError "no-path" when none).

        Only the relays no other closed path needs are opened; when the two would stay joined,
        PathError "in-use" and nothing moves.
        """
        self._pair("SARNA_Disconnect", a, b)

    def break_lease(self, a: str, b: str) -> None:
        """Opens the path between ``a`` and ``b`` that another client of the service holds.

        The rack must allow it (``break = true`` in its ``[station]`` table);
        the break is logged and told to the holder. Elsewhere
        :class:`PathError` ``held-by``. On a rack opened directly, as
        :meth:`disconnect`.
        """
        self._pair("SARNA_Break", a, b)

    def leases(self) -> List[Tuple[str, str, List[str], Holder]]:
        """The closed paths of a shared rack as ``(from, to, via, holder)``.

        Raises :class:`RackError` ``SARNA_NOT_SERVED`` (0x300C) on a rack
        opened directly.
        """
        lib = _lib.sarna()
        probe = _lib.SarnaHolder()
        if lib.SARNA_PathHolder(self._rack(), 0, ctypes.byref(probe)) == _NOT_SERVED:
            self._raise(_NOT_SERVED)
        result = []
        for index, (first, last, via) in enumerate(self.paths()):
            holder = _lib.SarnaHolder()
            code = lib.SARNA_PathHolder(self._rack(), index, ctypes.byref(holder))
            if code != 0:
                self._raise(code)
            result.append((first, last, via, _holder(holder)))
        return result

    def next_change(self, timeout: float = 1.0) -> Optional[Change]:
        """The next change of a shared rack's paths, whoever made it; None after ``timeout`` seconds.

        The first call asks the service for the changes; they are kept from
        then on, in order, for the next calls.
        """
        change = _lib.SarnaChange()
        code = _lib.sarna().SARNA_NextChange(self._rack(), max(0, int(timeout * 1000)), ctypes.byref(change))
        if code == _NO_CHANGE:
            return None
        if code != 0:
            self._raise(code)
        return Change(_lib.text(change.Change), _lib.text(change.Path), _holder(change.Holder), _holder(change.By),
                      change.Time)

    def clear(self) -> None:
        """The safe state: clears every card of the rack; no relay stays closed."""
        code = _lib.sarna().SARNA_DisconnectAll(self._rack())
        if code != 0:
            self._raise(code)

    def refresh(self) -> None:
        """Reads every relay back from the cards again."""
        code = _lib.sarna().SARNA_Refresh(self._rack())
        if code != 0:
            self._raise(code)

    def path(self, a: str, b: str) -> Tuple[List[str], List[str]]:
        """The closed path between ``a`` and ``b``: its channels and its relays."""
        path = ctypes.create_string_buffer(_PATH_TEXT)
        relays = ctypes.create_string_buffer(_PATH_TEXT)
        status = _lib.u32()
        code = _lib.sarna().SARNA_GetPathEx(self._rack(), a.encode(), b.encode(), ctypes.byref(status), path,
                                            len(path), relays, len(relays))
        if code == _REFUSED:
            raise PathError(_word(status.value), self._last_error())
        if code != 0:
            self._raise(code)
        return _lib.text(path.value).split("->"), [r for r in _lib.text(relays.value).split("\n") if r]

    def _list(self, count_function: str, at_function: str) -> List[str]:
        lib = _lib.sarna()
        count = _lib.u32()
        code = getattr(lib, count_function)(self._rack(), ctypes.byref(count))
        if code != 0:
            self._raise(code)
        items = []
        for index in range(count.value):
            buffer = ctypes.create_string_buffer(_PATH_TEXT)
            if getattr(lib, at_function)(self._rack(), index, buffer, len(buffer)) == 0:
                items.append(_lib.text(buffer.value))
        return items

    def paths(self) -> List[Tuple[str, str, List[str]]]:
        """The closed paths as ``(from, to, via)``, by the names of their ends."""
        result = []
        for text in self._list("SARNA_PathCount", "SARNA_PathAt"):
            channels = text.split("->")
            result.append((channels[0], channels[-1], channels[1:-1]))
        return result

    def stray(self) -> List[str]:
        """Relays found closed on no path ("mx/1 crosspoint 3,3")."""
        return self._list("SARNA_StrayCount", "SARNA_StrayAt")

    def channels(self) -> List[Channel]:
        """The channel table, by name."""
        lib = _lib.sarna()
        count = _lib.u32()
        lib.SARNA_ChannelCount(self._rack(), ctypes.byref(count))
        result = []
        for index in range(count.value):
            c = _lib.SarnaChannel()
            if lib.SARNA_Channel(self._rack(), index, ctypes.byref(c)) == 0:
                result.append(Channel(_lib.text(c.Name), _lib.text(c.Unit), _lib.text(c.Card), c.Sub,
                                      _lib.text(c.Terminal), bool(c.Source), bool(c.Configuration)))
        return result

    def warnings(self) -> List[str]:
        """What the rack warned of when it opened, and since: relays past 80% of their rated
        life, a wear ledger that cannot be read or written (each also a :class:`RackWarning`)."""
        buffer = ctypes.create_string_buffer(_STATE_TEXT)
        code = _lib.sarna().SARNA_Warnings(self._rack(), buffer, len(buffer))
        if code != 0:
            self._raise(code)
        return [line for line in _lib.text(buffer.value).split("\n") if line]

    def states(self) -> List[Tuple[str, List[Tuple[str, str]]]]:
        """The rack file's named states, by name, each with its pairs of channels."""
        lib = _lib.sarna()
        count = _lib.u32()
        lib.SARNA_StateCount(self._rack(), ctypes.byref(count))
        result = []
        for index in range(count.value):
            name = ctypes.create_string_buffer(128)
            pairs = ctypes.create_string_buffer(_STATE_TEXT)
            if lib.SARNA_StateAt(self._rack(), index, name, len(name), pairs, len(pairs)) == 0:
                lines = [line.split(" ") for line in _lib.text(pairs.value).split("\n") if line]
                result.append((_lib.text(name.value), [(a, b) for a, b in lines]))
        return result

    def apply_state(self, name: str) -> None:
        """Puts the rack in a named state of its file, moving only the relays that differ: those
        to open first, read back on every unit, then those to close, read back.

        Raises :class:`PathError` "unknown-state" for a name the file lacks (nothing moves),
        "held-by" through a station service when the change would open or take over another
        client's path (its ``holder`` and ``held`` name it; nothing moves), and
        :class:`RackError` when a relay does not read back (``details`` name it and what is
        closed then; the rack is then in no state).
        """
        status = _lib.u32()
        code = _lib.sarna().SARNA_ApplyState(self._rack(), name.encode(), ctypes.byref(status))
        if code == _REFUSED:
            raise self._refusal(_word(status.value), f"state {name}")
        if code != 0:
            self._raise(code)

    def current_state(self) -> Optional[str]:
        """The state the relays are in now (exactly its relays closed), or None."""
        name = ctypes.create_string_buffer(128)
        code = _lib.sarna().SARNA_CurrentState(self._rack(), name, len(name))
        if code != 0:
            self._raise(code)
        return _lib.text(name.value) or None

    def scan(self, pairs: Iterable[Tuple[str, str]], dwell: float = 0.0) -> "Scan":
        """Visits pairs of channels one at a time, beside the paths closed now: ``for step in
        rack.scan([("DMM_HI", "DUT1"), ("DMM_HI", "DUT2")], dwell=0.01):``.

        Every step is planned first: one the rules refuse raises :class:`PathError` here, and
        nothing moves. Each step then opens the previous one's relays and closes its own, reads
        them back, settles, waits ``dwell`` seconds and is handed to the loop as a
        :class:`ScanStep`. Leaving the loop early (``break``, an exception, Ctrl-C) and any
        failure open every relay the scan closed; so does ``close()``, and the end of a ``with``
        block over the scan.
        """
        return Scan(self, list(pairs), dwell)

    def _end_scan(self) -> None:
        if self._handle is None:
            return
        code = _lib.sarna().SARNA_ScanEnd(self._handle)
        if code != 0:
            self._raise(code)

    def wear(self) -> Tuple[List[CardWear], List[RelayWear]]:
        """The rack's cards with their relay operations, and every counted relay, the most
        operated first."""
        lib = _lib.sarna()
        cards = _lib.u32()
        relays = _lib.u32()
        code = lib.SARNA_Wear(self._rack(), None, 0, ctypes.byref(cards), None, 0, ctypes.byref(relays))
        if code != 0:
            self._raise(code)
        card_array = (_lib.SarnaCardWear * max(cards.value, 1))()
        relay_array = (_lib.SarnaRelayWear * max(relays.value, 1))()
        code = lib.SARNA_Wear(self._rack(), card_array, cards.value, ctypes.byref(cards), relay_array,
                              relays.value, ctypes.byref(relays))
        if code != 0:
            self._raise(code)
        card_list = [CardWear(_lib.text(c.Card), _lib.text(c.Id), c.Counted,
                              c.CardOps if c.CardOpsKnown else None, c.Life or None)
                     for c in card_array[:min(cards.value, len(card_array))]]
        relay_list = [RelayWear(_lib.text(r.Card), _lib.text(r.Relay),
                                _lib.text(r.Channels).split() if r.Channels else [], r.Count, r.Life or None)
                      for r in relay_array[:min(relays.value, len(relay_array))]]
        return card_list, relay_list


class Scan:
    """A scan under way (:meth:`Rack.scan`): iterate it for its steps; ``close()`` (or the end of
    a ``with`` block) stops it early, opening every relay it closed."""

    def __init__(self, rack: Rack, pairs: Sequence[Tuple[str, str]], dwell: float) -> None:
        if dwell < 0:
            raise ValueError("dwell must be 0 or more seconds")
        self._rack_object = rack
        self._pairs = [(str(a), str(b)) for a, b in pairs]
        self._done = False
        names = (ctypes.c_char_p * (2 * len(self._pairs)))(*[n.encode() for pair in self._pairs for n in pair])
        status = _lib.u32()
        code = _lib.sarna().SARNA_ScanBegin(rack._rack(), names, len(self._pairs), int(round(dwell * 1e6)),
                                            ctypes.byref(status))
        if code == _REFUSED:
            self._done = True
            raise rack._refusal(_word(status.value), "scan")
        if code != 0:
            self._done = True
            rack._raise(code)

    def __iter__(self) -> "Scan":
        return self

    def __next__(self) -> ScanStep:
        if self._done:
            raise StopIteration
        step = _lib.u32()
        code = _lib.sarna().SARNA_ScanNext(self._rack_object._rack(), ctypes.byref(step))
        if code == _NO_SUCH_ENTRY:
            self._done = True
            raise StopIteration
        if code != 0:
            # The library stopped the scan and opened its relays.
            self._done = True
            self._rack_object._raise(code)
        a, b = self._pairs[step.value]
        return ScanStep(step.value, a, b)

    def close(self) -> None:
        """Stops the scan, opening every relay it closed (nothing when it is over)."""
        if not self._done:
            self._done = True
            self._rack_object._end_scan()

    def __enter__(self) -> "Scan":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        # A loop left by an exception drops the scan: its relays open.
        try:
            self.close()
        except Exception:  # noqa: BLE001: nothing to raise to from a finalizer
            pass
