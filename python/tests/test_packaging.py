# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Loading the libraries, the README example, and the wheel."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path
from types import SimpleNamespace

import pytest

from orvalis import _lib

PACKAGE = Path(__file__).resolve().parents[1]
ROOT = PACKAGE.parent


def run_python(code: str, library_path: str, *args: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, ORVALIS_LIBRARY_PATH=library_path, PYTHONPATH=str(PACKAGE))
    return subprocess.run([sys.executable, "-c", code, *args], env=env, capture_output=True, text=True,
                          timeout=60)


def test_candidates_search_files_directories_and_one_level_below(tmp_path: Path) -> None:
    (tmp_path / "top" / "bridge").mkdir(parents=True)
    (tmp_path / "top" / "deeper" / "x").mkdir(parents=True)
    (tmp_path / "top" / "bridge" / "libtavren.so.1").write_bytes(b"")
    (tmp_path / "top" / "deeper" / "x" / "libtavren.so.1").write_bytes(b"")  # two levels: not found
    (tmp_path / "flat").mkdir()
    (tmp_path / "flat" / "libtavren.so.1").write_bytes(b"")
    path_list = os.pathsep.join([str(tmp_path / "missing"), str(tmp_path / "top"), str(tmp_path / "flat")])
    assert _lib.candidates("libtavren.so.1", path_list) == [
        str(tmp_path / "top" / "bridge" / "libtavren.so.1"), str(tmp_path / "flat" / "libtavren.so.1")]
    assert _lib.candidates("libtavren.so.1", None) == ["libtavren.so.1"]


@pytest.mark.parametrize("layout, named", [
    ("nothing", "libtavren.so.1"),
    ("tavren only", "libkorva.so.1"),
    ("not a library", "libtavren.so.1"),
])
def test_load_failure_names_the_file(tmp_path: Path, layout: str, named: str) -> None:
    if layout == "tavren only":
        # The tree under test (ORVALIS_LIBRARY_PATH), not just any build: a
        # sanitizer build's library needs its runtime preloaded.
        tree = os.environ.get("ORVALIS_LIBRARY_PATH", "").split(":")[0]
        tavren = next(Path(tree).glob("bridge/libtavren.so.1"), None) if tree else None
        if tavren is None:
            pytest.skip("no build tree")
        (tmp_path / "libtavren.so.1").symlink_to(tavren.resolve())
    elif layout == "not a library":
        (tmp_path / "libtavren.so.1").write_text("not an ELF file")
    result = run_python("import orvalis\n"
                        "try:\n    orvalis.Session(0, '', 0).version()\n"
                        "except orvalis.LibraryError as e:\n    print(e)\n", str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"cannot load {named}")


def test_load_failure_without_the_variable_says_where_the_loader_looked(tmp_path: Path) -> None:
    env = {k: v for k, v in os.environ.items() if k != "ORVALIS_LIBRARY_PATH"}
    env.update(LD_LIBRARY_PATH=str(tmp_path), PYTHONPATH=str(PACKAGE))
    result = subprocess.run([sys.executable, "-c",
                             "import orvalis\n"
                             "try:\n    orvalis.Session(0, '', 0).version()\n"
                             "except orvalis.LibraryError as e:\n    print(e)\n"],
                            env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    if not result.stdout:
        pytest.skip("the libraries are installed on this machine")
    assert result.stdout.strip() == (
        "cannot load libtavren.so.1: not found by the dynamic loader (ORVALIS_LIBRARY_PATH is "
        f"not set; it looked in LD_LIBRARY_PATH={str(tmp_path)!r}, in the ldconfig cache and in "
        "the system's library directories): install the libraries, or set "
        "ORVALIS_LIBRARY_PATH to a build tree (ORVALIS_LIBRARY_PATH=build/demo)")


def test_readme_example_runs(lab: SimpleNamespace) -> None:
    example = (PACKAGE / "examples" / "readme_example.py").read_text()
    body = example.split("\n\n", 1)[1]  # README shows it without the licence lines
    readme = (ROOT / "README.md").read_text()
    assert body.strip() in readme, "README's Python example differs from examples/readme_example.py"
    result = subprocess.run([sys.executable, str(PACKAGE / "examples" / "readme_example.py")],
                            env=dict(os.environ, PYTHONPATH=str(PACKAGE)), capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert sorted(lines[:3]) == [f"10.77.1.{n} LXI-SIM-60 SIM-{n}" for n in (1, 2, 3)]
    assert lines[3].endswith("bit 3 on: True")


@pytest.mark.parametrize("example", ["aio_example.py", "test_rack_example.py"])
def test_the_python_page_shows_each_worked_example_as_it_is(example: str) -> None:
    body = (PACKAGE / "examples" / example).read_text().split("\n\n", 1)[1]
    assert f"```python\n{body.strip()}\n```" in (ROOT / "docs" / "python.md").read_text(), example


def test_aio_example_runs(lab: SimpleNamespace) -> None:
    result = subprocess.run([sys.executable, str(PACKAGE / "examples" / "aio_example.py")],
                            env=dict(os.environ, PYTHONPATH=str(PACKAGE)), capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"{address}: server 100, 3 free cards, bit 2 on: True"
                                          for address in lab.addresses]


def run_mypy(*paths: Path, silent_imports: bool = True) -> subprocess.CompletedProcess:
    # With silent imports, the package as a program using it sees it: only the given files' own
    # errors count. Without, every module they import is checked as well.
    follow = ["--follow-imports=silent"] if silent_imports else []
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", *follow, "--no-incremental",
                           *map(str, paths)],
                          env=dict(os.environ, MYPYPATH=str(PACKAGE)), capture_output=True, text=True,
                          timeout=300)


def test_the_package_and_its_examples_pass_mypy_strict() -> None:
    # As a user's project that imports the package from the source tree checks it.
    pytest.importorskip("mypy")
    result = run_mypy(PACKAGE / "orvalis", PACKAGE / "examples", silent_imports=False)
    assert result.returncode == 0, result.stdout + result.stderr


def test_examples_pass_mypy_strict_and_the_card_methods_are_typed(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    result = run_mypy(PACKAGE / "examples")
    assert result.returncode == 0, result.stdout + result.stderr
    misuse = tmp_path / "misuse.py"
    misuse.write_text("import orvalis\n\n\n"
                      "def use(card: orvalis.Card, unit: orvalis.Session) -> str:\n"
                      "    info = card.sub_info(1, True)\n"
                      "    print(info.rows + info.columns, unit.count_free_cards() + 1)\n"
                      "    card.op_bit(1, 2, True)\n"
                      "    return card.view_bit(1, 2)\n")
    result = run_mypy(misuse)
    assert result.returncode == 1
    assert result.stdout.count("error:") == 1, result.stdout
    assert 'Incompatible return value type (got "bool", expected "str")' in result.stdout


def test_wheel_is_pure_python_and_installs(tmp_path: Path) -> None:
    # Built from a copy: setuptools leaves its build directories beside the sources.
    source = tmp_path / "src"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    result = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
                             "-w", str(tmp_path / "dist"), str(source)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    wheels = [p.name for p in (tmp_path / "dist").glob("*.whl")]
    assert wheels == ["orvalis-1.0.0-py3-none-any.whl"]
    with zipfile.ZipFile(tmp_path / "dist" / wheels[0]) as wheel:
        names = set(wheel.namelist())
    assert {"orvalis/__init__.py", "orvalis/_cards.py", "orvalis/py.typed", "orvalis/_card_methods.pyi"} <= names
    assert not any(name.endswith(".so") for name in names)
    # Installed into a directory of its own, it imports from there.
    target = tmp_path / "site"
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                             "--no-index", "--target", str(target), str(tmp_path / "dist" / wheels[0])],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    shown = subprocess.run([sys.executable, "-c", "import orvalis; print(orvalis.__file__)"],
                           env=dict(os.environ, PYTHONPATH=str(target)), cwd=tmp_path, capture_output=True,
                           text=True, timeout=60)
    assert shown.stdout.strip() == str(target / "orvalis" / "__init__.py")
