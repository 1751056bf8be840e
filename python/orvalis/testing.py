# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""pytest fixtures: test a program for the bench against simulated units, or against the bench.

Installed with the package, pytest loads this plugin by itself (the ``pytest11`` entry point
``orvalis.testing``); from a source tree, name it in a conftest.py with
``pytest_plugins = ["orvalis.testing"]``.

- ``sim_rack(path)`` gives an open :class:`orvalis.Rack` for the rack file at ``path``, its units
  and cards played by ``unitsim --rack`` on loopback addresses (127.0.1.1 and on, ports the kernel
  picks: no root, no namespace, and tests side by side never meet). The rack is a
  :class:`SimulatedRack`: ``rack.units`` maps each unit's name to its :class:`UnitAddress`, and
  ``rack.rack_file`` is the copy of the rack file pointing there. Closed, and the units stopped,
  when the test ends.
- ``sim_unit(config=None)`` starts one simulated unit (the simulator's default unit, or the unit
  description ``config``: a dict as unitsim's JSON holds it, or the path of such a file) and gives
  its :class:`UnitAddress`: ``orvalis.connect(*sim_unit())``. Stopped when the test ends.
- ``pytest --bench RACK`` runs the same tests against the real bench: ``sim_rack(path)`` then opens
  ``RACK`` itself, whatever ``path`` the test names, and ``sim_unit()`` gives the unit named by
  ``--bench-unit ADDRESS[:PORT]`` (a test asking ``sim_unit`` for a unit of a description of its
  own is skipped there: the bench has no such unit).

``SimRack`` and ``SimUnit`` are the fixtures' types, for a test's annotations.

The simulator is the program ``LXI_UNITSIM`` names, else ``unitsim`` on ``PATH`` (the Debian
package ``unitsim``); the libraries are found as :mod:`orvalis` finds them.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Union

import pytest

from ._rack import Rack

READY_WITHIN = 15.0  # seconds for unitsim to bind its listeners
STOP_WITHIN = 10.0

ConfigArgument = Union[None, Dict[str, Any], str, "os.PathLike[str]"]


class UnitAddress(NamedTuple):
    """Where a unit's session port is: ``orvalis.connect(*address)``."""

    host: str
    port: int


# The fixtures' types, for a test's annotations: ``def test_x(sim_rack: SimRack) -> None``.
SimRack = Callable[..., Rack]
SimUnit = Callable[..., UnitAddress]


class SimulatedRack(Rack):
    """An open rack whose units unitsim plays."""

    units: Dict[str, UnitAddress]
    rack_file: Path


def unitsim_program() -> str:
    """The unitsim to run: ``LXI_UNITSIM``, else ``unitsim`` on ``PATH``; fails the test without one."""
    program = os.environ.get("LXI_UNITSIM") or shutil.which("unitsim")
    if not program:
        pytest.fail("no unitsim to simulate units: install the package unitsim, or set LXI_UNITSIM to the "
                    "program (build/demo/sim/unitsim)", pytrace=False)
    return program


class Unitsim:
    """One unitsim process on loopback, with every TCP port picked by the kernel."""

    def __init__(self, arguments: List[str], directory: Path) -> None:
        self.directory = directory
        self.ports_file = directory / "ports.json"
        self.output = directory / "unitsim.out"
        command = [unitsim_program(), *arguments, "--loopback", "--session-port", "0", "--echo-port", "0",
                   "--http-port", "0", "--http-fallback-port", "0", "--ports-file", str(self.ports_file)]
        # A sanitizer runtime preloaded into this interpreter is not the one an instrumented unitsim carries.
        env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT, env=env)
        try:
            self._wait_ready(command)
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self, command: List[str]) -> None:
        deadline = time.monotonic() + READY_WITHIN
        while time.monotonic() < deadline:
            if "unitsim ready" in self.text():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        pytest.fail(f"unitsim did not come up ({' '.join(command)}):\n{self.text()}", pytrace=False)

    def text(self) -> str:
        """What unitsim has written so far."""
        return self.output.read_text(errors="replace")

    def addresses(self) -> List[UnitAddress]:
        """The units' session ports, in order."""
        units = json.loads(self.ports_file.read_text())["units"]
        return [UnitAddress(unit["address"], int(unit["session_port"])) for unit in units]

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_WITHIN)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def pytest_addoption(parser: Any) -> None:
    group = parser.getgroup("orvalis", "orvalis: simulated units or the bench")
    group.addoption("--bench", metavar="RACK", default=None,
                    help="run the tests against the real bench of this rack file: sim_rack opens it "
                         "instead of simulating the rack a test names")
    group.addoption("--bench-unit", metavar="ADDRESS[:PORT]", default=None,
                    help="with --bench, the unit sim_unit() gives (port 9900 unless given)")


def _parse_unit(text: str) -> UnitAddress:
    host, _, port = text.partition(":")
    return UnitAddress(host, int(port) if port else 9900)


@pytest.fixture
def sim_rack(request: Any, tmp_path_factory: Any) -> Iterator[SimRack]:
    """``sim_rack(path, read_only=False)``: an open rack of ``path``, played on loopback (or the
    ``--bench`` rack)."""
    opened: List[Rack] = []
    played: List[Unitsim] = []

    def open_rack(path: Union[str, "os.PathLike[str]"], read_only: bool = False) -> Rack:
        bench = request.config.getoption("--bench")
        if bench:
            rack = Rack(bench, read_only=read_only)
            opened.append(rack)
            return rack
        directory = Path(tempfile.mkdtemp(prefix="sim_rack_", dir=tmp_path_factory.getbasetemp()))
        copy = directory / Path(path).name
        sim = Unitsim(["--rack", os.fspath(path), "--write-rack", str(copy)], directory)
        played.append(sim)
        simulated = SimulatedRack(copy, read_only=read_only)
        opened.append(simulated)
        names = [line.split()[1] for line in sim.text().splitlines() if line.startswith("unit ")]
        simulated.units = dict(zip(names, sim.addresses()))
        simulated.rack_file = copy
        return simulated

    try:
        yield open_rack
    finally:
        for rack in opened:
            rack.close()
        for sim in played:
            sim.stop()


@pytest.fixture
def sim_unit(request: Any, tmp_path_factory: Any) -> Iterator[SimUnit]:
    """``sim_unit(config=None)``: the address of a simulated unit on loopback (or of
    ``--bench-unit``)."""
    played: List[Unitsim] = []

    def start(config: ConfigArgument = None) -> UnitAddress:
        if request.config.getoption("--bench"):
            if config is not None:
                pytest.skip("needs a simulated unit of its own description; --bench runs on the bench")
            unit = request.config.getoption("--bench-unit")
            if not unit:
                pytest.skip("sim_unit() on the bench needs --bench-unit ADDRESS[:PORT]")
            return _parse_unit(unit)
        directory = Path(tempfile.mkdtemp(prefix="sim_unit_", dir=tmp_path_factory.getbasetemp()))
        arguments: List[str] = []
        if isinstance(config, dict):
            described = directory / "units.json"
            described.write_text(json.dumps(config))
            arguments = ["--config", str(described)]
        elif config is not None:
            arguments = ["--config", os.fspath(config)]
        sim = Unitsim(arguments, directory)
        played.append(sim)
        return sim.addresses()[0]

    try:
        yield start
    finally:
        for sim in played:
            sim.stop()
