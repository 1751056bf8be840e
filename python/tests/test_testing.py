# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The pytest fixtures of orvalis.testing: racks and units played by unitsim on loopback, the
same tests on a bench (--bench), and the plugin as a fresh install of the package registers it."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict

import pytest

import orvalis
from orvalis import testing

PACKAGE = Path(__file__).resolve().parents[1]
ROOT = PACKAGE.parent
DEMO_RACK = ROOT / "scripts" / "demo-rack.toml"
DMM_TO_SCOPE = ["DMM_HI", "BUS_A", "MUX_COM", "SCOPE"]

pytestmark = pytest.mark.skipif(not os.environ.get("LXI_UNITSIM"), reason="needs LXI_UNITSIM, the unitsim program")


def test_sim_rack_plays_the_rack_and_its_relays_read_back_in_a_session_of_the_tests_own(sim_rack) -> None:
    rack = sim_rack(DEMO_RACK)
    assert isinstance(rack, testing.SimulatedRack)
    assert sorted(rack.units) == ["bench", "rf"]
    assert all(address.host.startswith("127.0.1.") for address in rack.units.values())
    assert 'bench = { address = "127.0.1.' in rack.rack_file.read_text()
    assert rack.connect("DMM_HI", "SCOPE") == DMM_TO_SCOPE
    with pytest.raises(orvalis.PathError) as refused:
        rack.connect("GEN", "ANALYZER")
    assert refused.value.status == "excluded"
    rack.close()  # the relays stay as they are
    with orvalis.connect(*rack.units["bench"]) as bench, bench.open_card(1, 4) as matrix:
        assert matrix.card_id().startswith("40-520")
        assert matrix.view_crosspoint(1, 1, 4)
        assert not matrix.view_crosspoint(1, 2, 4)
    with orvalis.connect(*rack.units["rf"]) as rf, rf.open_card(2, 2) as switch:
        assert [switch.view_bit(2, bit) for bit in (1, 2)] == [True, False]


def test_two_racks_in_one_test_play_side_by_side(sim_rack) -> None:
    first, second = sim_rack(DEMO_RACK), sim_rack(DEMO_RACK)
    assert first.units["bench"] != second.units["bench"]
    first.connect("DMM_HI", "SCOPE")
    assert second.paths() == []


def test_sim_unit_plays_the_default_unit_or_a_description(sim_unit) -> None:
    with orvalis.connect(*sim_unit()) as unit:
        assert unit.free_cards() == [(1, 5), (1, 6), (2, 3)]
    described = {"units": [{"info": "Bench of the test", "server_version": 321,
                            "cards": [{"bus": 4, "slot": 7, "id": "40-110-008,T1,1.00",
                                       "outputs": [{"kind": "switch", "columns": 4}]}]}]}
    address = sim_unit(described)
    assert address.host.startswith("127.0.1.")
    with orvalis.connect(*address) as unit:
        assert (unit.info, unit.server_version, unit.free_cards()) == ("Bench of the test", 321, [(4, 7)])


def run_pytest(python: str, directory: Path, env: Dict[str, str], *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", *arguments], cwd=directory,
                          env=env, capture_output=True, text=True, timeout=300)


def from_source() -> Dict[str, str]:
    """The environment of a pytest run in a directory of its own, with the package of this source tree
    (and its fixtures named with -p orvalis.testing, as no conftest.py there does)."""
    return dict(os.environ, PYTHONPATH=str(PACKAGE), PYTHONDONTWRITEBYTECODE="1")


def test_a_rack_mistake_fails_the_test_with_unitsims_reason(tmp_path: Path) -> None:
    (tmp_path / "bad.toml").write_text('[units]\nbench = { adress = "10.77.1.1" }\n')
    (tmp_path / "test_bad.py").write_text("def test_it(sim_rack):\n    sim_rack('bad.toml')\n")
    result = run_pytest(sys.executable, tmp_path, from_source(), "-p", "orvalis.testing", "test_bad.py")
    assert result.returncode == 1, result.stdout + result.stderr
    assert 'bad.toml:2:11: unit bench: unknown key "adress"' in result.stdout, result.stdout


def test_the_worked_example_passes() -> None:
    result = run_pytest(sys.executable, PACKAGE, from_source(), "-p", "orvalis.testing",
                        str(PACKAGE / "examples" / "test_rack_example.py"))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 passed" in result.stdout


BENCH_TESTS = '''\
import orvalis

def test_the_rack_is_the_bench(sim_rack, sim_unit):
    rack = sim_rack("rack-of-the-test.toml")
    assert type(rack) is orvalis.Rack
    assert rack.connect("DMM_HI", "SCOPE") == ["DMM_HI", "BUS_A", "MUX_COM", "SCOPE"]
    with orvalis.connect(*sim_unit()) as unit:
        assert unit.info.startswith("Unit bench of ")

def test_a_unit_of_its_own_description(sim_unit):
    sim_unit({"units": [{}]})
'''


def test_bench_runs_the_same_tests_on_the_bench(tmp_path: Path) -> None:
    # The bench here: the demo rack played by a unitsim of this test's own.
    bench = testing.Unitsim(["--rack", str(DEMO_RACK), "--write-rack", str(tmp_path / "bench.toml")], tmp_path)
    try:
        address = bench.addresses()[0]
        (tmp_path / "test_bench.py").write_text(BENCH_TESTS)
        result = run_pytest(sys.executable, tmp_path, from_source(), "-p", "orvalis.testing", "-rs", "--bench",
                            "bench.toml", "--bench-unit", f"{address.host}:{address.port}", "test_bench.py")
        assert result.returncode == 0, result.stdout + result.stderr
        assert "1 passed, 1 skipped" in result.stdout, result.stdout
        assert "needs a simulated unit of its own description" in result.stdout
        # The bench's own relays moved, read in a session of this test's own.
        with orvalis.connect(*address) as unit, unit.open_card(1, 4) as matrix:
            assert matrix.view_crosspoint(1, 1, 4)
    finally:
        bench.stop()


FRESH_TESTS = '''\
import sys
from pathlib import Path

import orvalis
import orvalis.testing


def test_installed_where_the_test_runs():
    assert Path(orvalis.__file__).is_relative_to(Path(sys.prefix))


def test_a_rack_on_simulated_units(sim_rack):
    rack = sim_rack(Path(__file__).with_name("rack.toml"))
    assert isinstance(rack, orvalis.testing.SimulatedRack)
    assert rack.connect("DMM_HI", "DUT3") == ["DMM_HI", "DUT3"]
    assert rack.paths() == [("DMM_HI", "DUT3", [])]


def test_a_simulated_unit(sim_unit):
    with orvalis.connect(*sim_unit()) as unit:
        with unit.open_card(1, 5) as card:
            card.op_bit(1, 3, True)
            assert card.view_bit(1, 3)
'''


def test_the_fixtures_pass_from_a_fresh_install(tmp_path: Path) -> None:
    """The package built into a wheel and installed into a virtual environment made for this test
    (no index: Debian's setuptools build it), then a pytest file of a user's own, with no
    conftest.py, run there: pytest finds the fixtures through the entry point alone."""
    source = tmp_path / "src"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    wheel = subprocess.run([python, "-m", "pip", "wheel", "--no-index", "--no-build-isolation", "--no-deps", "-w",
                            str(tmp_path / "dist"), str(source)], capture_output=True, text=True, timeout=300)
    assert wheel.returncode == 0, wheel.stderr
    built = list((tmp_path / "dist").glob("orvalis-*.whl"))
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(built[0])],
                               capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stderr
    user = tmp_path / "user"
    user.mkdir()
    shutil.copy(DEMO_RACK, user / "rack.toml")
    (user / "test_user.py").write_text(FRESH_TESTS)
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTEST_PLUGINS")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    result = run_pytest(python, user, env, "test_user.py")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "3 passed" in result.stdout, result.stdout
    listed = run_pytest(python, user, env, "--help")
    assert "--bench=RACK" in listed.stdout

