# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""orvalis.Rack through a station service (sarnad) on two units of the lab: held paths, holders, breaks, changes."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from types import SimpleNamespace
from typing import Iterator

import pytest

import orvalis

from conftest import MATRIX, SWITCHES
from test_rack import rack_file, write_rack  # noqa: F401 (rack_file: a fixture)


STATES = """
[states]
meter_dut1 = [["DMM_HI", "DUT1"]]
meter_scope = [["DMM_HI", "SCOPE"]]
"""


@pytest.fixture
def served(lab: SimpleNamespace, tmp_path: Path) -> Iterator[Path]:
    """A rack file naming a sarnad of the test's own (leases may be broken), every card cleared first."""
    sarnad = os.environ.get("LXI_SARNAD")
    if not sarnad:
        pytest.skip("needs sarnad (LXI_SARNAD)")
    direct = write_rack(lab, tmp_path / "direct.toml", f'address = "{lab.addresses[1]}"')
    with orvalis.Rack(direct) as rack:
        rack.clear()
    path = tmp_path / "served.toml"
    path.write_text(direct.read_text() + STATES +
                    f'\n[station]\nservice = "unix:{tmp_path}/bench.sock"\nlease-ttl = 1\nbreak = true\n')
    # The service is a program of its own: the sanitizer runtime preloaded
    # into this interpreter is not its.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    service = subprocess.Popen([sarnad, str(path)], stderr=subprocess.PIPE, text=True, env=env)
    assert service.stderr is not None
    first = service.stderr.readline()
    assert "serving" in first, first
    yield path
    service.terminate()
    service.wait(timeout=10)
    with orvalis.Rack(direct) as rack:
        rack.clear()


def test_a_held_path_names_its_holder(served: Path, lab: SimpleNamespace) -> None:
    with orvalis.Rack(served) as first, orvalis.Rack(served) as second:
        assert first.connect("DMM_HI", "SCOPE") == ["DMM_HI", "BUS_A", "MUX_COM", "SCOPE"]
        # The path itself is another's.
        with pytest.raises(orvalis.PathError) as refused:
            second.connect("SCOPE", "DMM_HI")
        error = refused.value
        assert error.status == "held-by"
        assert error.held == "DMM_HI->BUS_A->MUX_COM->SCOPE"
        assert error.holder is not None
        assert error.holder.pid == os.getpid()
        assert error.holder.state == "live" and not error.holder.own
        assert str(error).startswith(f"SCOPE to DMM_HI: held-by {error.holder}")
        assert second.can_connect("DMM_HI", "SCOPE") == "held-by"
        with pytest.raises(orvalis.PathError) as not_yours:
            second.disconnect("DMM_HI", "SCOPE")
        assert not_yours.value.status == "held-by"
        (path,) = first.leases()
        assert path[:3] == ("DMM_HI", "SCOPE", ["BUS_A", "MUX_COM"]) and path[3].own
        assert not second.leases()[0][3].own
        # The relays as the cards report them, in a session of the test's own.
        with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
            with unit.open_card(*MATRIX, read_only=True) as matrix:
                assert matrix.view_crosspoint(1, 1, 8) == 1
                assert matrix.view_crosspoint(1, 2, 8) == 0


def test_states_scans_and_wear_through_the_service(served: Path, lab: SimpleNamespace) -> None:
    with orvalis.Rack(served) as first, orvalis.Rack(served) as second:
        assert [name for name, _ in second.states()] == ["meter_dut1", "meter_scope"]
        first.connect("DMM_HI", "SCOPE")
        assert second.current_state() == "meter_scope"
        with pytest.raises(orvalis.PathError) as refused:
            second.apply_state("meter_dut1")
        error = refused.value
        assert error.status == "held-by"
        assert error.held == "DMM_HI->BUS_A->MUX_COM->SCOPE"
        assert error.holder is not None and error.holder.pid == os.getpid() and not error.holder.own
        assert str(error).startswith(f"state meter_dut1: held-by {error.holder}")
        with pytest.raises(orvalis.PathError) as unknown:
            second.apply_state("nope")
        assert unknown.value.status == "unknown-state"
        first.apply_state("meter_dut1")
        assert second.current_state() == "meter_dut1"
        with orvalis.connect(lab.addresses[0], lab.session_port, timeout=2.0) as unit:
            with unit.open_card(*MATRIX, read_only=True) as matrix:
                assert (matrix.view_crosspoint(1, 1, 1), matrix.view_crosspoint(1, 1, 8)) == (1, 0)
                first.clear()
                seen = []
                for step in second.scan([("DMM_HI", "DUT1"), ("GEN", "DUT1")], dwell=0.01):
                    seen.append((step, matrix.view_crosspoint(1, 1, 1), matrix.view_crosspoint(1, 2, 1)))
                assert seen == [(orvalis.ScanStep(0, "DMM_HI", "DUT1"), 1, 0),
                                (orvalis.ScanStep(1, "GEN", "DUT1"), 0, 1)]
                assert matrix.view_crosspoint(1, 2, 1) == 0
                # While it is under way, the other client is refused; leaving the loop stops it.
                for _ in second.scan([("DMM_HI", "DUT1"), ("GEN", "DUT1")]):
                    with pytest.raises(orvalis.RackError) as blocked:
                        first.connect("GEN", "SCOPE")
                    assert blocked.value.code == 0x300F
                    assert "(the scan of " in blocked.value.details
                    break
                assert matrix.view_crosspoint(1, 1, 1) == 0
        cards, relays = second.wear()
        assert sorted(card.card for card in cards) == ["mux", "mx"]
        assert any(relay.relay == "mx/1 crosspoint 1,1" and relay.operations >= 4 for relay in relays)


def test_changes_and_a_break_told_to_the_holder(served: Path, lab: SimpleNamespace) -> None:
    with orvalis.Rack(served) as holder, orvalis.Rack(served) as other, orvalis.Rack(served) as watcher:
        assert watcher.next_change(timeout=0.1) is None
        holder.connect("DMM_HI", "SCOPE")
        change = watcher.next_change(timeout=5.0)
        assert change is not None
        assert (change.change, change.path) == ("connected", "DMM_HI->BUS_A->MUX_COM->SCOPE")
        assert change.holder.pid == os.getpid()
        other.break_lease("DMM_HI", "SCOPE")
        broken = watcher.next_change(timeout=5.0)
        assert broken is not None and broken.change == "broken"
        # The holder hears of it without asking for changes first.
        told = holder.next_change(timeout=5.0)
        assert told is not None and (told.change, told.path) == ("broken", "DMM_HI->BUS_A->MUX_COM->SCOPE")
        assert holder.paths() == []
        with orvalis.connect(lab.addresses[1], lab.session_port, timeout=2.0) as unit:
            with unit.open_card(*SWITCHES, read_only=True) as switches:
                assert switches.view_bit(2, 1) == 0


def test_a_service_by_its_address_and_a_direct_rack_without_one(served: Path, rack_file: Path) -> None:
    address = served.read_text().split('service = "')[1].split('"')[0]
    with orvalis.Rack(service=address) as rack:
        assert [c.name for c in rack.channels()][:2] == ["BUS_A", "DMM_HI"]
        assert rack.can_connect("DMM_HI", "DUT1") == "available"
    with orvalis.Rack(rack_file, read_only=True) as direct:
        with pytest.raises(orvalis.RackError) as not_served:
            direct.leases()
        assert not_served.value.code == 0x300C
    with pytest.raises(orvalis.RackError) as missing:
        orvalis.Rack(service="unix:/nonexistent/bench.sock")
    assert missing.value.code == 0x300D
    assert "is sarnad running?" in missing.value.details
    with pytest.raises(ValueError):
        orvalis.Rack()


def test_asyncio_racks_share_the_service(served: Path) -> None:
    import asyncio

    import orvalis.aio

    async def main() -> None:
        async with orvalis.aio.open_rack(served) as holder, orvalis.aio.open_rack(served) as watcher:
            assert await watcher.next_change(0.1) is None
            waiting = asyncio.ensure_future(watcher.next_change(5.0))
            # The watcher's calls go on while it waits.
            assert await watcher.paths() == []
            await holder.connect("DMM_HI", "DUT1")
            change = await waiting
            assert change is not None and (change.change, change.path) == ("connected", "DMM_HI->DUT1")
            (lease,) = await watcher.leases()
            assert lease[:2] == ("DMM_HI", "DUT1") and not lease[3].own
            with pytest.raises(orvalis.PathError) as refused:
                await watcher.disconnect("DMM_HI", "DUT1")
            assert refused.value.status == "held-by"
            # States and scans through the service, awaited.
            with pytest.raises(orvalis.PathError) as state_refused:
                await watcher.apply_state("meter_scope")
            assert state_refused.value.status == "held-by" and state_refused.value.held == "DMM_HI->DUT1"
            await holder.apply_state("meter_scope")
            assert await watcher.current_state() == "meter_scope"
            await holder.clear()
            steps = [step async for step in watcher.scan([("DMM_HI", "DUT1"), ("GEN", "DUT1")])]
            assert [(s.a, s.b) for s in steps] == [("DMM_HI", "DUT1"), ("GEN", "DUT1")]
            assert await holder.paths() == []

    asyncio.run(main())


def test_a_tcp_service_is_reached_over_tls_with_its_certificate(lab: SimpleNamespace, tmp_path: Path) -> None:
    """sarnad on 127.0.0.1 over TLS: the certificate named (tls_ca, or the rack's tls-ca) serves the rack, sync and
    asyncio; another certificate, or none, is refused with what to do."""
    import asyncio

    import orvalis.aio

    sarnad = os.environ.get("LXI_SARNAD")
    if not sarnad:
        pytest.skip("needs sarnad (LXI_SARNAD)")
    # The programs are of their own: the sanitizer runtime preloaded into this interpreter is not theirs.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    for name in ("bench", "stranger"):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "825", "-subj", f"/CN={name}", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(tmp_path / f"{name}.key"), "-out", str(tmp_path / f"{name}.crt")],
                       check=True, capture_output=True, env=env)
        (tmp_path / f"{name}.key").chmod(0o600)
    token = tmp_path / "bench.token"
    token.write_text("python-token-0123456789abcdef\n")
    token.chmod(0o600)
    direct = write_rack(lab, tmp_path / "direct.toml", f'address = "{lab.addresses[1]}"')
    address = "tcp:127.0.0.1:7401"
    service = subprocess.Popen([sarnad, str(direct), "--socket", str(tmp_path / "bench.sock"), "--listen",
                                "127.0.0.1:7401", "--token-file", str(token), "--tls-cert", str(tmp_path / "bench.crt"),
                                "--tls-key", str(tmp_path / "bench.key")], stderr=subprocess.PIPE, text=True, env=env)
    assert service.stderr is not None
    try:
        first = service.stderr.readline()
        assert "serving" in first and "tcp:127.0.0.1:7401 (TLS)" in first, first
        with orvalis.Rack(service=address, token_file=token, tls_ca=tmp_path / "bench.crt") as rack:
            assert rack.connect("DMM_HI", "DUT1") == ["DMM_HI", "DUT1"]
            rack.clear()
        served = tmp_path / "served.toml"
        served.write_text(direct.read_text() + f'\n[station]\nservice = "{address}"\ntoken-file = "bench.token"\n'
                          'tls-ca = "bench.crt"\n')

        async def main() -> None:
            async with orvalis.aio.open_rack(served) as rack:
                assert await rack.can_connect("DMM_HI", "DUT1") == "available"

        asyncio.run(main())
        for ca, says in ((tmp_path / "stranger.crt", f"its certificate is not trusted by {tmp_path / 'stranger.crt'}"),
                         (None, "in the rack's [station] table (tls-ca = \"FILE\") or in SARNA_TLS_CA")):
            with pytest.raises(orvalis.RackError) as refused:
                orvalis.Rack(service=address, token_file=token, tls_ca=ca)
            assert refused.value.code == 0x300D
            assert says in refused.value.details, refused.value.details
    finally:
        service.terminate()
        _, log = service.communicate(timeout=10)
    assert "python-token" not in log
    assert "refused a TCP client from 127.0.0.1: its TLS handshake failed" in log, log
