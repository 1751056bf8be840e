# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Finding units: echo broadcast, DNS-SD, direct echo and echo sweep."""

from __future__ import annotations

import ctypes
import ipaddress
import re
import socket
import threading
from dataclasses import dataclass
from typing import Dict, List

from . import _errors, _lib

# The same numbers as lxi::protocol::kEchoReplyTcpPort and kEchoTcpPort in
# protocol/include/lxi/protocol.h: change them together.
ECHO_PORT = 9999
"""The TCP port ``find`` listens on, which the units connect back to with their echo replies."""
ECHO_DIRECT_PORT = 9901
"""The units' TCP echo port, asked by ``find_direct`` and ``sweep``."""

# The unit lists of libtavren are process-wide: one search and its reading
# of the list at a time from Python, so no thread reads another's results.
_list_lock = threading.Lock()


@dataclass(frozen=True)
class Unit:
    """One unit that answered a search.

    ``found_by`` is ``"broadcast"``, ``"dns-sd"``, ``"direct"`` or
    ``"sweep"``. Fields a search does not learn are empty strings (DNS-SD
    reads model, serial and firmware from the TXT record when present).
    """

    address: str
    session_port: int
    model: str
    serial: str
    host_name: str
    firmware: str
    description: str
    found_by: str


def split_identity(identity: str) -> List[str]:
    """The seven fields of a unit's identity text (model, serial, host name,
    firmware, address, MAC address, description); empty fields are skipped
    and missing ones empty, as the finder reads them."""
    fields = [f for f in re.split(r"[<>,\n]", identity[:99]) if f]
    return (fields + [""] * 7)[:7]


def _unit(entry: _lib.AvailableLXIEntry, found_by: str) -> Unit:
    fields = split_identity(_lib.text(entry.Identity))
    return Unit(
        address=_lib.text(entry.IpAddress),
        session_port=int(entry.Value0),
        model=fields[0],
        serial=fields[1],
        host_name=fields[2],
        firmware=fields[3],
        description=fields[6],
        found_by=found_by,
    )


def _listed(found_by: str) -> List[Unit]:
    lib = _lib.tavren()
    units = []
    for index in range(max(0, lib.TAVREN_GetAvailableLXICount())):
        entry = _lib.AvailableLXIEntry()
        if lib.TAVREN_GetAvailableLXIEntry(index, ctypes.byref(entry)) == 0:
            units.append(_unit(entry, found_by))
    units.reverse()  # the list holds the latest answer first
    return units


def find(window: float = 3.0, port: int = ECHO_PORT) -> List[Unit]:
    """Broadcasts the echo request on the local network and lists the units that answer within
    ``window`` seconds (at least 0.5). This sends a broadcast on every IPv4 interface."""
    count = ctypes.c_uint32(0)
    with _list_lock:
        _errors.check(_lib.tavren().TAVREN_EchoBroadcast(port, int(window * 1000), ctypes.byref(count)))
        return _listed("broadcast")


def sweep(network: str, timeout: float = 1.0, port: int = ECHO_DIRECT_PORT, limit: float = 0.0,
          max_in_flight: int = 0) -> List[Unit]:
    """Asks every address of ``network`` ("a.b.c.d/p", p from 16 to 32, or one address) on the
    units' TCP echo port, many at once, where broadcasts do not reach. ``timeout`` bounds each
    address, ``limit`` (0: none) the whole sweep, in seconds; ``max_in_flight`` 0 means 1024,
    or the process's limit on open files less 64 where that is lower."""
    count = ctypes.c_uint32(0)
    with _list_lock:
        _errors.check(_lib.tavren().TAVREN_EchoSweep(
            network.encode(), port, int(timeout * 1000), int(limit * 1000), max_in_flight, ctypes.byref(count)))
        return _listed("sweep")


def _look_up(host: str, timeout: float) -> str:
    """``host`` as a dotted IPv4 address: itself, or a name looked up within ``timeout`` seconds (0:
    no limit). The system's look-up cannot be interrupted: it runs on a thread of its own, left to
    finish alone when the time runs out. A name that does not resolve raises the 0x1003
    UnitConnectionError, "cannot resolve NAME"."""
    try:
        return str(ipaddress.IPv4Address(host))
    except ValueError:
        pass
    found: List[str] = []
    failed: List[OSError] = []

    def look_up() -> None:
        try:
            found.append(socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_STREAM)[0][4][0])
        except OSError as e:
            failed.append(e)
        except UnicodeError:
            pass

    thread = threading.Thread(target=look_up, name="orvalis host look-up", daemon=True)
    thread.start()
    thread.join(timeout if timeout > 0 else None)
    if not found and failed and _errors.out_of_descriptors(failed[0]):
        raise _errors.make(_errors.OUT_OF_DESCRIPTORS)
    if not found:
        code = 0x1003
        raise _errors.error_class(code)(code, f"cannot resolve {host}")
    return found[0]


def find_direct(host: str, port: int = ECHO_DIRECT_PORT, timeout: float = 1.0) -> List[Unit]:
    """Asks one known unit (a dotted address or a host name) for its echo reply over TCP; a list
    of that one unit."""
    address = _look_up(host, timeout)
    entry = _lib.AvailableLXIEntry()
    _errors.check(_lib.tavren().TAVREN_EchoDirect(address.encode(), port, int(timeout * 1000), ctypes.byref(entry)))
    return [_unit(entry, "direct")]


def _txt(text: str) -> Dict[str, str]:
    pairs = {}
    # The library renders the record as " key=value" items with spaces and
    # backslashes inside them escaped.
    for item in re.split(r"(?<!\\) ", text):
        key, sep, value = item.partition("=")
        if sep:
            pairs[key.lower()] = re.sub(r"\\(.)", r"\1", value)
    return pairs


def find_dnssd(timeout: float = 2.0, service_type: str = "_lxi._tcp", domain: str = "") -> List[Unit]:
    """Browses DNS-SD (the avahi daemon) for ``service_type`` for about ``timeout`` seconds and
    resolves each instance; an instance that did not resolve is left out."""
    count = ctypes.c_uint32(0)
    lib = _lib.tavren()
    units = []
    with _list_lock:
        _errors.check(lib.TAVREN_DiscoveryServices(domain.encode() or None, service_type.encode(),
                                                   int(timeout * 1000), ctypes.byref(count)))
        for index in range(max(0, lib.TAVREN_LxiServiceGetCount())):
            info = _lib.LxiServiceInfo()
            if lib.TAVREN_LxiServiceGetInfo(index, ctypes.byref(info)) != 0 or not info.HostAddress[:1].strip(b"\0"):
                continue
            txt = _txt(_lib.text(info.TxtText))
            units.append(Unit(
                address=_lib.text(info.HostAddress),
                session_port=int(info.Port),
                model=txt.get("model", ""),
                serial=txt.get("serialnumber", txt.get("serial", "")),
                host_name=_lib.text(info.HostTarget).rstrip("."),
                firmware=txt.get("firmwareversion", txt.get("firmware", "")),
                description=_lib.text(info.ServiceName),
                found_by="dns-sd",
            ))
    return units
