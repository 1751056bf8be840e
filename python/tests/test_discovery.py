# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Finding the lab's three units by every search."""

from __future__ import annotations

import os
import re
from pathlib import Path
from types import SimpleNamespace
from typing import List

import pytest

import orvalis

SEARCHES = {
    "broadcast": lambda lab: orvalis.find(window=1.0),
    "sweep": lambda lab: orvalis.sweep(f"{lab.first}/28", timeout=0.5, port=lab.echo_port),
    "direct": lambda lab: [u for a in lab.addresses for u in orvalis.find_direct(a, port=lab.echo_port)],
}


@pytest.mark.parametrize("how", sorted(SEARCHES))
def test_finds_the_three_units(lab: SimpleNamespace, how: str) -> None:
    units: List[orvalis.Unit] = SEARCHES[how](lab)
    assert sorted(u.address for u in units) == lab.addresses
    for unit in units:
        number = lab.addresses.index(unit.address) + 1
        assert unit == orvalis.Unit(
            address=unit.address, session_port=lab.session_port, model="LXI-SIM-60",
            serial=f"SIM-{number}", host_name=f"simunit-{number}", firmware="1.0.0",
            description="Simulated LXI chassis", found_by=how)


@pytest.mark.skipif("lxi-lab" not in os.environ.get("DBUS_SYSTEM_BUS_ADDRESS", ""),
                    reason="needs scripts/lab run --dns-sd")
def test_find_direct_takes_a_host_name(lab: SimpleNamespace) -> None:
    # The lab's daemon answers for the units' .local names.
    [unit] = orvalis.find_direct("simunit-2.local", port=lab.echo_port)
    assert unit.address == lab.addresses[1]
    for name in ("no-such-unit.local", "no-such-unit.invalid"):
        with pytest.raises(orvalis.UnitConnectionError) as failure:
            orvalis.find_direct(name, port=lab.echo_port, timeout=0.5)
        assert (failure.value.code, failure.value.message) == (0x1003, f"cannot resolve {name}")


@pytest.mark.skipif("lxi-lab" not in os.environ.get("DBUS_SYSTEM_BUS_ADDRESS", ""),
                    reason="needs scripts/lab run --dns-sd")
def test_finds_the_three_units_by_dns_sd(lab: SimpleNamespace) -> None:
    units = orvalis.find_dnssd(timeout=2.0)
    assert sorted(u.address for u in units) == lab.addresses
    assert {(u.serial, u.model, u.firmware, u.session_port, u.found_by) for u in units} == {
        (f"SIM-{n}", "LXI-SIM-60", "1.0.0", lab.session_port, "dns-sd") for n in (1, 2, 3)}
    assert sorted(u.host_name for u in units) == ["simunit-1.local", "simunit-2.local", "simunit-3.local"]


def test_a_sweep_of_an_empty_range_finds_nothing(lab: SimpleNamespace) -> None:
    assert orvalis.sweep("10.77.200.0/30", timeout=0.2, port=lab.echo_port) == []


@pytest.mark.parametrize("identity, fields", [
    ("M,S,H,F,A,MAC,D", ["M", "S", "H", "F", "A", "MAC", "D"]),
    ("<M>,<S>", ["M", "S", "", "", "", "", ""]),
    ("", [""] * 7),
    ("a,,b", ["a", "b", "", "", "", "", ""]),
])
def test_identity_fields(identity: str, fields: List[str]) -> None:
    assert orvalis.split_identity(identity) == fields


@pytest.mark.parametrize("name, constant", [("ECHO_PORT", "kEchoReplyTcpPort"),
                                            ("ECHO_DIRECT_PORT", "kEchoTcpPort")])
def test_port_constants_match_the_protocol_header(name: str, constant: str) -> None:
    header = Path(__file__).resolve().parents[2] / "protocol" / "include" / "lxi" / "protocol.h"
    match = re.search(rf"\b{constant}\s*=\s*(\d+);", header.read_text())
    assert match, f"{constant} not found in {header}"
    assert getattr(orvalis, name) == int(match.group(1))
