# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Loading libtavren.so.1 and libkorva.so.1 and declaring their frame exports."""

from __future__ import annotations

import ctypes
import os
import threading
from typing import List, Optional, Tuple

TAVREN_FILE = "libtavren.so.1"
KORVA_FILE = "libkorva.so.1"
SARNA_FILE = "libsarna.so.1"
PATH_VARIABLE = "ORVALIS_LIBRARY_PATH"

u32 = ctypes.c_uint32
i32 = ctypes.c_int32


class LibraryError(Exception):
    """A C library could not be loaded; the message names the file and every place tried."""


class AvailableLXIEntry(ctypes.Structure):
    _fields_ = [
        ("Value0", i32),
        ("Value1", i32),
        ("Value2", i32),
        ("Value3", i32),
        ("Identity", ctypes.c_char * 100),
        ("IpAddress", ctypes.c_char * 20),
    ]


class LxiServiceInfo(ctypes.Structure):
    _fields_ = [
        ("Domain", ctypes.c_char * 128),
        ("ServiceType", ctypes.c_char * 128),
        ("ServiceName", ctypes.c_char * 128),
        ("FullName", ctypes.c_char * 128),
        ("HostTarget", ctypes.c_char * 128),
        ("HostAddress", ctypes.c_char * 128),
        ("Port", i32),
        ("TxtText", ctypes.c_char * 1024),
    ]


def candidates(file_name: str, path_list: Optional[str]) -> List[str]:
    """The places to load ``file_name`` from, in order.

    ``path_list`` is ``ORVALIS_LIBRARY_PATH``: entries separated by ``:``,
    each a library file itself or a directory. A directory is searched for
    the file directly, then in each of its subdirectories (one level, in
    name order), so a build tree's top directory (``build/demo``, with
    ``bridge/`` and ``cardapi/`` below it) serves as it is. Without the
    variable the dynamic loader's normal search is used.
    """
    if not path_list:
        return [file_name]
    found: List[str] = []
    for entry in path_list.split(os.pathsep):
        if not entry:
            continue
        if os.path.isfile(entry) and os.path.basename(entry) == file_name:
            found.append(entry)
            continue
        if not os.path.isdir(entry):
            continue
        direct = os.path.join(entry, file_name)
        if os.path.isfile(direct):
            found.append(direct)
        for sub in sorted(os.listdir(entry)):
            nested = os.path.join(entry, sub, file_name)
            if os.path.isfile(nested):
                found.append(nested)
    return found


def load(file_name: str) -> ctypes.CDLL:
    """Loads one library, or raises LibraryError naming it and the places tried."""
    path_list = os.environ.get(PATH_VARIABLE)
    try:
        places = candidates(file_name, path_list)
    except OSError as e:
        # A folder that cannot be listed: out of descriptors, most often.
        raise LibraryError(f"cannot load {file_name}: {e}") from e
    if not places:
        raise LibraryError(
            f"cannot load {file_name}: not found in {PATH_VARIABLE}={path_list!r} "
            "(entries are library files or directories searched one level deep)"
        )
    reasons = []
    for place in places:
        try:
            # Global, so that libkorva's dependency on libtavren.so.1 is met
            # by the copy loaded here even from a build tree.
            return ctypes.CDLL(place, mode=ctypes.RTLD_GLOBAL)
        except OSError as e:
            reasons.append(str(e))
    if not path_list and all("No such file" in reason for reason in reasons):
        # The dynamic loader's own message names the file alone.
        raise LibraryError(
            f"cannot load {file_name}: not found by the dynamic loader ({PATH_VARIABLE} is not "
            f"set; it looked in LD_LIBRARY_PATH={os.environ.get('LD_LIBRARY_PATH', '')!r}, in "
            "the ldconfig cache and in the system's library directories): install the "
            f"libraries, or set {PATH_VARIABLE} to a build tree ({PATH_VARIABLE}=build/demo)"
        )
    raise LibraryError(f"cannot load {file_name}: " + "; ".join(reasons))


# A trace record's receiver: the record (JSON text) and the context given with it.
TraceCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

# (name, result type, argument types) of the exports used outside the card table.
_TAVREN_EXPORTS: List[Tuple[str, object, List[object]]] = [
    ("TAVREN_GetVersion", u32, []),
    ("TAVREN_ErrorCodeToMessage", u32, [u32, ctypes.c_char_p, i32]),
    ("TAVREN_Connect", u32, [i32, ctypes.c_char_p, u32, u32, ctypes.POINTER(u32)]),
    ("TAVREN_Disconnect", u32, [u32]),
    ("TAVREN_Reconnect", u32, [u32, u32]),
    ("TAVREN_GetConnectionCount", u32, [u32, ctypes.POINTER(u32)]),
    ("TAVREN_GetLastErrorCode", u32, [u32, ctypes.POINTER(u32)]),
    ("TAVREN_EchoBroadcast", u32, [u32, i32, ctypes.POINTER(u32)]),
    ("TAVREN_EchoSweep", u32, [ctypes.c_char_p, u32, u32, u32, u32, ctypes.POINTER(u32)]),
    ("TAVREN_GetAvailableLXICount", i32, []),
    ("TAVREN_GetAvailableLXIEntry", u32, [i32, ctypes.POINTER(AvailableLXIEntry)]),
    ("TAVREN_EchoDirect", u32, [ctypes.c_char_p, u32, u32, ctypes.POINTER(AvailableLXIEntry)]),
    ("TAVREN_DiscoveryServices", u32, [ctypes.c_char_p, ctypes.c_char_p, u32, ctypes.POINTER(u32)]),
    ("TAVREN_LxiServiceGetCount", i32, []),
    ("TAVREN_LxiServiceGetInfo", u32, [i32, ctypes.POINTER(LxiServiceInfo)]),
    ("TAVREN_SbVersion", i32, [u32]),
    ("TAVREN_SbInfo", u32, [u32, ctypes.c_char_p, i32]),
    ("TAVREN_GetCountCardType", i32, [u32, u32]),
    ("TAVREN_DeviceLock", u32, [u32, u32]),
    ("TAVREN_DeviceUnlock", u32, [u32]),
    ("TAVREN_SetTrace", u32, [TraceCallback, ctypes.c_void_p]),
    ("TAVREN_TraceToDescriptor", None, [ctypes.c_char_p, ctypes.c_void_p]),
]

_KORVA_EXPORTS: List[Tuple[str, object, List[object]]] = [
    ("KORVA_GetVersion", u32, []),
    ("KORVA_GetLastErrorCode", u32, [u32, ctypes.POINTER(u32)]),
    ("KORVA_ErrorCodeToMessage", u32, [u32, ctypes.c_char_p, u32]),
    ("KORVA_StatusCodeToMessage", u32, [u32, ctypes.c_char_p, u32]),
]

class SarnaChannel(ctypes.Structure):
    _fields_ = [
        ("Name", ctypes.c_char * 64),
        ("Unit", ctypes.c_char * 64),
        ("Card", ctypes.c_char * 64),
        ("Sub", u32),
        ("Terminal", ctypes.c_char * 32),
        ("Source", ctypes.c_uint8),
        ("Configuration", ctypes.c_uint8),
    ]


class SarnaHolder(ctypes.Structure):
    _fields_ = [
        ("User", ctypes.c_char * 64),
        ("Host", ctypes.c_char * 128),
        ("Program", ctypes.c_char * 64),
        ("Pid", u32),
        ("State", u32),
        ("Since", ctypes.c_int64),
        ("Own", ctypes.c_uint8),
    ]


class SarnaChange(ctypes.Structure):
    _fields_ = [
        ("Change", ctypes.c_char * 16),
        ("Path", ctypes.c_char * 512),
        ("Holder", SarnaHolder),
        ("By", SarnaHolder),
        ("Time", ctypes.c_int64),
    ]


class SarnaCardWear(ctypes.Structure):
    _fields_ = [
        ("Card", ctypes.c_char * 64),
        ("Id", ctypes.c_char * 128),
        ("Counted", ctypes.c_uint64),
        ("Life", ctypes.c_uint64),
        ("CardOps", u32),
        ("CardOpsKnown", u32),
    ]


class SarnaRelayWear(ctypes.Structure):
    _fields_ = [
        ("Card", ctypes.c_char * 64),
        ("Relay", ctypes.c_char * 64),
        ("Channels", ctypes.c_char * 128),
        ("Count", ctypes.c_uint64),
        ("Life", ctypes.c_uint64),
    ]


_RACK = ctypes.c_void_p
_SARNA_EXPORTS: List[Tuple[str, object, List[object]]] = [
    ("SARNA_GetVersion", u32, []),
    ("SARNA_ErrorCodeToMessage", u32, [u32, ctypes.c_char_p, u32]),
    ("SARNA_StatusWord", u32, [u32, ctypes.c_char_p, u32]),
    ("SARNA_Open", u32, [ctypes.c_char_p, u32, ctypes.POINTER(_RACK), ctypes.c_char_p, u32]),
    ("SARNA_Close", u32, [_RACK]),
    ("SARNA_LastError", u32, [_RACK, ctypes.c_char_p, u32]),
    ("SARNA_CanConnect", u32, [_RACK, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(u32)]),
    ("SARNA_Connect", u32, [_RACK, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(u32)]),
    ("SARNA_Disconnect", u32, [_RACK, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(u32)]),
    ("SARNA_DisconnectAll", u32, [_RACK]),
    ("SARNA_Refresh", u32, [_RACK]),
    ("SARNA_GetPath", u32, [_RACK, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, u32, ctypes.c_char_p, u32]),
    ("SARNA_GetPathEx", u32, [_RACK, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(u32), ctypes.c_char_p, u32,
                              ctypes.c_char_p, u32]),
    ("SARNA_LastPath", u32, [_RACK, ctypes.c_char_p, u32, ctypes.c_char_p, u32]),
    ("SARNA_LastPathChannel", u32, [_RACK, u32, ctypes.c_char_p, u32]),
    ("SARNA_LastPathRelay", u32, [_RACK, u32, ctypes.c_char_p, u32]),
    ("SARNA_PathCount", u32, [_RACK, ctypes.POINTER(u32)]),
    ("SARNA_PathAt", u32, [_RACK, u32, ctypes.c_char_p, u32]),
    ("SARNA_PathChannel", u32, [_RACK, u32, u32, ctypes.c_char_p, u32]),
    ("SARNA_StrayCount", u32, [_RACK, ctypes.POINTER(u32)]),
    ("SARNA_StrayAt", u32, [_RACK, u32, ctypes.c_char_p, u32]),
    ("SARNA_ChannelCount", u32, [_RACK, ctypes.POINTER(u32)]),
    ("SARNA_Channel", u32, [_RACK, u32, ctypes.POINTER(SarnaChannel)]),
    ("SARNA_OpenService", u32, [ctypes.c_char_p, ctypes.c_char_p, u32, ctypes.POINTER(_RACK), ctypes.c_char_p,
                                u32]),
    ("SARNA_OpenServiceEx", u32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, u32, ctypes.POINTER(_RACK),
                                  ctypes.c_char_p, u32]),
    ("SARNA_Break", u32, [_RACK, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(u32)]),
    ("SARNA_PathHolder", u32, [_RACK, u32, ctypes.POINTER(SarnaHolder)]),
    ("SARNA_LastHolder", u32, [_RACK, ctypes.POINTER(SarnaHolder), ctypes.c_char_p, u32]),
    ("SARNA_NextChange", u32, [_RACK, u32, ctypes.POINTER(SarnaChange)]),
    ("SARNA_StateCount", u32, [_RACK, ctypes.POINTER(u32)]),
    ("SARNA_StateAt", u32, [_RACK, u32, ctypes.c_char_p, u32, ctypes.c_char_p, u32]),
    ("SARNA_ApplyState", u32, [_RACK, ctypes.c_char_p, ctypes.POINTER(u32)]),
    ("SARNA_CurrentState", u32, [_RACK, ctypes.c_char_p, u32]),
    ("SARNA_ScanBegin", u32, [_RACK, ctypes.POINTER(ctypes.c_char_p), u32, u32, ctypes.POINTER(u32)]),
    ("SARNA_ScanNext", u32, [_RACK, ctypes.POINTER(u32)]),
    ("SARNA_ScanEnd", u32, [_RACK]),
    ("SARNA_Wear", u32, [_RACK, ctypes.POINTER(SarnaCardWear), u32, ctypes.POINTER(u32),
                         ctypes.POINTER(SarnaRelayWear), u32, ctypes.POINTER(u32)]),
    ("SARNA_Warnings", u32, [_RACK, ctypes.c_char_p, u32]),
]

_load_lock = threading.Lock()
_tavren: Optional[ctypes.CDLL] = None
_korva: Optional[ctypes.CDLL] = None
_sarna: Optional[ctypes.CDLL] = None


def _declare(lib: ctypes.CDLL, exports: List[Tuple[str, object, List[object]]]) -> None:
    for name, restype, argtypes in exports:
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def tavren() -> ctypes.CDLL:
    """libtavren.so.1, loaded and declared on first use."""
    global _tavren
    with _load_lock:
        if _tavren is None:
            # Avahi's DNS-SD compatibility library otherwise warns on stderr
            # at each browse that its caller should use Avahi's own API.
            os.environ.setdefault("AVAHI_COMPAT_NOWARN", "1")
            lib = load(TAVREN_FILE)
            _declare(lib, _TAVREN_EXPORTS)
            _tavren = lib
        return _tavren


def korva() -> ctypes.CDLL:
    """libkorva.so.1 (after libtavren.so.1), loaded and declared on first use."""
    global _korva
    tavren()
    with _load_lock:
        if _korva is None:
            lib = load(KORVA_FILE)
            _declare(lib, _KORVA_EXPORTS)
            # The card functions' types come from the card table, which
            # declares them itself on first use (_cards.korva).
            _korva = lib
        return _korva


def sarna() -> ctypes.CDLL:
    """libsarna.so.1 (after libkorva.so.1), loaded and declared on first use."""
    global _sarna
    korva()
    with _load_lock:
        if _sarna is None:
            lib = load(SARNA_FILE)
            _declare(lib, _SARNA_EXPORTS)
            _sarna = lib
        return _sarna


def text(raw: bytes) -> str:
    """A C text field as str (cut at its terminator, undecodable bytes replaced)."""
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")
