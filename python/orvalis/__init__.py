# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis: find LXI units and drive their PXI cards from Python.

A thin layer over the C libraries libtavren.so.1 (units, sessions) and
libkorva.so.1 (cards), loaded through ctypes on first use: by the dynamic
loader's normal search, or from ``ORVALIS_LIBRARY_PATH`` (``:``-separated
library files or directories; a directory is searched directly and one
level below, so a build tree's top directory works).

Example::

    import orvalis
    with orvalis.connect("10.77.1.1", timeout=1.0) as unit:
        bus, slot = unit.free_cards()[0]
        with unit.open_card(bus, slot) as card:
            card.op_bit(1, 1, True)
            assert card.view_bit(1, 1)

Every non-zero code raises :class:`Error` (or a subclass) carrying the code
and the library's message.

Threads: everything here may be used from several threads. Give each
thread its own session (one :func:`connect` per thread and unit): calls on
different sessions run in parallel, and a slow or switched-off unit stalls
only the calls on its own sessions. A session may also be shared between
threads; the library then runs its calls one after another, each whole,
so a request and its reply are never mixed with another thread's. The
last error the libraries keep (what an exception's code is read from) is
per thread, as errno is: a failure on one thread is never reported to
another. The searches (:func:`find`, :func:`find_dnssd`, :func:`sweep`)
fill process-wide lists and run one at a time among themselves, beside
the calls on sessions.

Call trace: ``with orvalis.trace("calls.jsonl"):`` writes one JSON line per
remote call, connect, disconnect and search made in the block (by any
thread), with the card function's name, its arguments and results as they
went over the wire, the status and the time; ``orvalis.trace(records.append)``
hands each record to a callable as a dict instead. One trace per process.

Paths by name (libsarna.so.1): ``with orvalis.Rack("rack.toml") as rack:``
then ``rack.connect("DMM_HI", "SCOPE")`` gives the path's channels; a
refusal raises :class:`PathError` carrying the status word.
"""

from ._cards import CARD_FUNCTIONS, CardFunction
from ._discovery import ECHO_DIRECT_PORT, ECHO_PORT, Unit, find, find_direct, find_dnssd, split_identity, sweep
from ._errors import CardError, Error, UnitConnectionError, UnitRestartedError, UnitTimeoutError, error_class
from ._lib import LibraryError
from ._limits import MAX_FREE_CARDS, MAX_SUBUNIT_BITS, MAX_SUBUNITS, CountError
from ._rack import CardWear, Change, Channel, Holder, PathError, Rack, RackError, RackWarning, RelayWear, Scan, ScanStep
from ._session import Card, Resource, Session, connect, connect_local, open_resource, parse_resource
from ._trace import trace

__all__ = [
    "CARD_FUNCTIONS", "Card", "CardError", "CardWear", "Change", "Channel", "Holder", "PathError", "Rack", "RackError",
    "RackWarning", "RelayWear", "Scan", "ScanStep", "CardFunction", "CountError", "ECHO_DIRECT_PORT", "ECHO_PORT",
    "Error", "LibraryError", "MAX_FREE_CARDS", "MAX_SUBUNITS", "MAX_SUBUNIT_BITS", "Resource", "Session",
    "Unit", "UnitConnectionError", "UnitRestartedError", "UnitTimeoutError",
    "connect", "connect_local", "error_class", "find", "find_direct", "find_dnssd", "open_resource",
    "parse_resource", "split_identity", "sweep", "trace",
]
__version__ = "1.0.0"
