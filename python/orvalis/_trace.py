# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The call trace: every remote call, connect, disconnect and search as one JSON record."""

from __future__ import annotations

import ctypes
import json
import os
import threading
from typing import Any, Callable, Dict, Optional, Union

from . import _errors, _lib

Record = Dict[str, Any]
Target = Union[str, "os.PathLike[str]", Callable[[Record], Any]]

_active_lock = threading.Lock()
_active: Optional["trace"] = None


class trace:  # noqa: N801 - used as a function: ``with orvalis.trace(...)``
    """Traces the libraries' calls while the ``with`` block runs.

    ``target`` is a path (``str`` or :class:`os.PathLike`): the file is
    created or truncated (mode 0644) and the library writes each record to
    it as one JSON line, from whichever thread made the call. Or it is a
    callable, called with each record as a dict, on the thread that made the
    call, one record at a time; it must not call into ``orvalis``. An
    exception it raises does not stop the trace or the call: the first one
    is raised when the block ends (unless the block is raising already).

    Each record has ``time`` (UTC), ``thread`` (the native thread id, as
    :func:`threading.get_native_id` gives it), ``op`` (``call``,
    ``connect``, ``disconnect``, ``search``), ``status``, ``message`` and
    ``us`` (the call's microseconds); a call also ``sid``, ``unit``,
    ``port``, ``function``, ``name``, ``args`` and, when it succeeded,
    ``results``, decoded from what went over the wire. A trace holds only
    what went over the wire; the card calls of a :func:`connect_local`
    session are not traced (its connect and disconnect are, as unit ``PXI``).

    The libraries hold one trace per process: while a block of this runs,
    another (nested, or on another thread) raises :class:`RuntimeError`.
    Leaving the block turns the trace off, then closes the file.
    """

    def __init__(self, target: Target) -> None:
        if callable(target):
            self._path: Optional[str] = None
            self._function: Optional[Callable[[Record], Any]] = target
        elif isinstance(target, (str, os.PathLike)):
            self._path = os.fspath(target)
            self._function = None
        else:
            raise TypeError(f"orvalis.trace takes a path or a callable, not {type(target).__name__}")
        self._fd: Optional[int] = None
        # Held while the trace is on: the library keeps only its address.
        self._callback: Optional[Any] = None
        self._error: Optional[BaseException] = None

    def _receive(self, record: Optional[bytes], _context: Optional[int]) -> None:
        if record is None or self._function is None:
            return
        try:
            self._function(json.loads(record.decode("utf-8", "replace")))
        except Exception as e:  # noqa: BLE001 - kept and raised when the block ends
            if self._error is None:
                self._error = e

    def __enter__(self) -> "trace":
        global _active
        with _active_lock:
            if _active is not None:
                raise RuntimeError("a trace is already on in this process: the libraries hold one "
                                   "trace at a time; end the other block first")
            lib = _lib.tavren()
            if self._path is not None:
                fd = os.open(self._path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
                writer = ctypes.cast(lib.TAVREN_TraceToDescriptor, _lib.TraceCallback)
                code = lib.TAVREN_SetTrace(writer, ctypes.c_void_p(fd))
                if code != 0:
                    os.close(fd)
                    _errors.check(code)
                self._fd = fd
            else:
                self._callback = _lib.TraceCallback(self._receive)
                _errors.check(lib.TAVREN_SetTrace(self._callback, None))
            _active = self
        return self

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        global _active
        with _active_lock:
            try:
                # Off first: once it returns, neither the callback nor the
                # writer runs again, so both may go. (A null function
                # pointer: ctypes takes no None for a callback type.)
                _lib.tavren().TAVREN_SetTrace(_lib.TraceCallback(0), None)
            finally:
                _active = None
                if self._fd is not None:
                    os.close(self._fd)
                    self._fd = None
                self._callback = None
        error, self._error = self._error, None
        if error is not None and exc_type is None:
            raise error
