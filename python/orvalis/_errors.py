# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The exceptions raised for the libraries' non-zero codes."""

from __future__ import annotations

import builtins
import ctypes
import errno
from typing import Dict, Type

from . import _lib


class Error(Exception):
    """A non-zero code from libtavren or libkorva.

    ``code`` is the number, ``message`` the library's own text for it
    (as KORVA_ErrorCodeToMessage gives it).
    """

    code: int
    message: str

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return f"{self.message} (0x{self.code:04X})"


class UnitConnectionError(Error, builtins.ConnectionError):
    """The unit cannot be reached: no ping answer, connection refused, not connected, send failed."""


class UnitRestartedError(UnitConnectionError):
    """A call found its unit gone, and the session connected again.

    Raised once, by the call that found the connection closed or lost, on a
    session from ``connect(..., reconnect=...)``, after the session connected
    again and opened its cards again. The call itself was not made again: the
    unit restarted (or its connection was cut), so every output it had turned
    on is off and every mask cleared. ``code`` and ``message`` are the
    failure the call found; ``outage`` is how long the call waited for the
    unit, in seconds.
    """

    outage: float

    def __init__(self, code: int, message: str, outage: float = 0.0) -> None:
        super().__init__(code, message)
        self.outage = outage

    def __str__(self) -> str:
        return (f"{self.message} (0x{self.code:04X}); connected again after {self.outage:.3f} s, "
                "the cards opened again with their outputs reset")


class UnitTimeoutError(Error, builtins.TimeoutError):
    """A reply did not come in time (receive, echo reply, echo time-out, the unit's wait time-out)."""


class CardError(Error):
    """A card driver code (1..39, passed on by a unit) or a card-library code (0x2002..0x2007)."""


# The bridge's code for a process with no descriptor left for a socket (a
# plain Error: the unit is not to blame).
OUT_OF_DESCRIPTORS = 0x1033

# Codes whose family is not the plain Error.
_CONNECTION_CODES = (0x1003, 0x100D, 0x1010, 0x1012, 0x1030, 0x1031, 0x2003)
_TIMEOUT_CODES = (0x1009, 0x100B, 0x100E, 0x1022)

_FAMILY: Dict[int, Type[Error]] = {}
_FAMILY.update({code: UnitConnectionError for code in _CONNECTION_CODES})
_FAMILY.update({code: UnitTimeoutError for code in _TIMEOUT_CODES})


def error_class(code: int) -> Type[Error]:
    """The exception class raised for a code."""
    if code in _FAMILY:
        return _FAMILY[code]
    if 1 <= code <= 0xFF or 0x2000 <= code <= 0x20FF:
        return CardError
    return Error


def message(code: int) -> str:
    """The libraries' message text for a code (driver, bridge or card-library)."""
    buffer = ctypes.create_string_buffer(256)
    try:
        lib = _lib.korva()
        lib.KORVA_ErrorCodeToMessage(code, buffer, len(buffer))
    except (_lib.LibraryError, OSError):
        # Without libkorva, or without a descriptor to load it with (the
        # code may say just that), libtavren still knows its own codes.
        _lib.tavren().TAVREN_ErrorCodeToMessage(code, buffer, len(buffer))
    return _lib.text(buffer.value)


def out_of_descriptors(error: OSError) -> bool:
    """Whether a system call failed for want of a descriptor (the process's or the system's)."""
    return error.errno in (errno.EMFILE, errno.ENFILE)


def from_os_error(error: OSError, otherwise: int) -> Error:
    """The exception for a failed system call of the package's own: out of descriptors, or the
    code ``otherwise``."""
    return make(OUT_OF_DESCRIPTORS if out_of_descriptors(error) else otherwise)


def make(code: int) -> Error:
    """The exception for a non-zero code, with the library's message."""
    return error_class(code)(code, message(code))


def check(code: int) -> None:
    """Raises the exception for ``code`` unless it is 0."""
    if code != 0:
        raise make(code)
