# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""Front panels through the desktop's accessibility interface (AT-SPI) alone.

Run in a lab of units (finder/tests/atspi_units.json) by finder/tests/atspi_session.sh, which gives
it an X display and a private session bus with its own accessibility bus:

    scripts/lab run --units 1 --config finder/tests/atspi_units.json -- \
        finder/tests/atspi_session.sh /usr/bin/python3 finder/tests/panel_atspi_test.py ORVALIS

with ORVALIS_LIBRARY_PATH naming the tree's libraries and PYTHONPATH the orvalis package.

The finder is driven only through AT-SPI, as a screen reader or a GUI test tool drives it: its
buttons' Press, its lines' Toggle and "Open front panel", each cell's Toggle, a spin box's value.
What a panel set is read back through a session of this program's own (the card library, through
the orvalis package, the card opened for reading), never through the panel. Then the lab's unitsim
is paused (SIGSTOP; found by its network namespace) while a change waits on it, and the finder must
answer AT-SPI in under 200 ms all the while, say in its status line that the unit does not answer,
refuse further changes, and carry on once the unit runs again.
"""

from __future__ import annotations

import ctypes
import os
import signal
import subprocess
import sys
import time
import warnings
from typing import Callable, List, Optional, TypeVar

import gi

# The finder's X display (atspi_session.sh's); this program has none: the accessibility library
# finds its bus through the session bus alone, and never waits on the X server.
DISPLAY = os.environ.get("LXI_ATSPI_DISPLAY", "")
os.environ.pop("DISPLAY", None)

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import orvalis  # noqa: E402

UNIT = os.environ.get("LXI_LAB_FIRST_UNIT", "10.77.1.1")
PORT = int(os.environ.get("LXI_LAB_SESSION_PORT", "9900"))
SWITCHES, MATRIX, ANALOG = (1, 3), (1, 4), (1, 5)
PSU_INHIBITED = 0x00800000  # KORVA_STAT_PSU_INHIBITED
# The most an AT-SPI round trip to the finder may take while a card call waits.
ANSWER_MS = 200.0

T = TypeVar("T")


def step(text: str) -> None:
    print(f"-- {text}", flush=True)


def until(what: str, probe: Callable[[], Optional[T]], seconds: float = 10.0) -> T:
    """Polls `probe` until it gives something other than None or False; AT-SPI errors (the
    application busy or not there yet) count as not yet."""
    deadline = time.monotonic() + seconds
    last_error = ""
    while True:
        try:
            found = probe()
            if found is not None and found is not False:
                return found
        except GLib.Error as error:
            last_error = f" (last error: {error.message})"
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}{last_error}")
        time.sleep(0.05)


def fresh(acc: Atspi.Accessible) -> Atspi.Accessible:
    """The object with nothing cached: every question goes to the application."""
    acc.clear_cache()
    return acc


def states(acc: Atspi.Accessible) -> Atspi.StateSet:
    return fresh(acc).get_state_set()


def has(acc: Atspi.Accessible, state: Atspi.StateType) -> bool:
    return states(acc).contains(state)


def children(acc: Atspi.Accessible) -> List[Atspi.Accessible]:
    """The children there are now: one that goes as they are counted (a window closing) is left
    out."""
    fresh(acc)
    found = (acc.get_child_at_index(i) for i in range(acc.get_child_count()))
    return [child for child in found if child is not None]


def find(root: Atspi.Accessible, name: str, role: Optional[str] = None,
         depth: int = 12) -> Optional[Atspi.Accessible]:
    if depth < 0:
        return None
    for child in children(root):
        if child.get_name() == name and (role is None or child.get_role_name() == role):
            return child
        below = find(child, name, role, depth - 1)
        if below is not None:
            return below
    return None


def actions(acc: Atspi.Accessible) -> List[str]:
    with warnings.catch_warnings():
        # The one way to read an action's name in this version of the bindings.
        warnings.simplefilter("ignore", DeprecationWarning)
        return [Atspi.Action.get_action_name(acc, i) for i in range(acc.get_n_actions())]


def act(acc: Atspi.Accessible, name: str) -> None:
    names = actions(acc)
    assert name in names, f"{acc.get_name()!r} offers {names}, not {name!r}"
    acc.do_action(names.index(name))


def text_of(status: Atspi.Accessible) -> str:
    """A status line's text: its description."""
    return fresh(status).get_description()


def _die_with_parent() -> None:
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Finder:
    """The finder's process and its accessible application."""

    def __init__(self, program: str) -> None:
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY=DISPLAY)
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)  # the bus's own switch says so
        # A sanitizer runtime preloaded for this interpreter is not the one an instrumented
        # finder carries.
        env.pop("LD_PRELOAD", None)
        # The finder goes with this program, however this program ends.
        self.process = subprocess.Popen([program], env=env, preexec_fn=_die_with_parent)
        self.app = until("the finder on the accessibility bus", self._app, 30)

    def _app(self) -> Optional[Atspi.Accessible]:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def window(self, title: str) -> Optional[Atspi.Accessible]:
        for child in children(self.app):
            if child.get_name() == title:
                return child
        return None

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def lab_unitsim() -> int:
    """The lab's own simulator: the unitsim process in this network namespace."""
    mine = os.readlink("/proc/self/ns/net")
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                if f.read().strip() != "unitsim":
                    continue
            if os.readlink(f"/proc/{entry}/ns/net") == mine:
                found.append(int(entry))
        except OSError:
            continue
    assert len(found) == 1, f"expected one unitsim in this network namespace, found {found}"
    return found[0]


def stopped(pid: int) -> bool:
    """Whether every thread of the process has stopped (a signal takes a moment to reach each)."""
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/stat", encoding="utf-8") as f:
            if f.read().rsplit(")", 1)[1].split()[0] != "T":
                return False
    return True


def answer_ms(probe: Callable[[], object]) -> float:
    start = time.monotonic()
    probe()
    return (time.monotonic() - start) * 1000


def open_panel(finder: Finder, output: Atspi.Accessible, bus: int, slot: int,
               unit: orvalis.Session) -> Atspi.Accessible:
    place = f"::{bus}.{slot}::INST"
    line = until(f"the card line of {bus}.{slot}",
                 lambda: next((c for c in children(output) if place in c.get_name()), None))
    assert line.get_role_name() == "list item"
    act(line, "Open front panel")
    identity = unit.open_card(bus, slot, read_only=True).card_id()
    title = f"{UNIT} bus {bus} slot {slot}: {identity}"
    return until(f"the panel {title!r}", lambda: finder.window(title))


def toggle_and_follow(panel: Atspi.Accessible, status: Atspi.Accessible, name: str,
                      read: Callable[[], bool]) -> None:
    """Sets and clears one cell through its Toggle action; each time the checked state follows
    what the card says through the test's own session."""
    cell = until(name, lambda: find(panel, name, "check box"))
    assert actions(cell)[0] == "Toggle", actions(cell)
    assert not has(cell, Atspi.StateType.CHECKED) and not read(), name
    for wanted in (True, False):
        act(cell, "Toggle")
        until(f"{name} {'checked' if wanted else 'not checked'}",
              lambda: has(cell, Atspi.StateType.CHECKED) == wanted
              and not has(cell, Atspi.StateType.BUSY))
        assert read() == wanted, f"{name}: the card says {read()}, the panel {wanted}"
        until("the confirmation", lambda: "confirmed by the card" in text_of(status))
    print(f"   {name}: set and cleared, checked state as the card read back", flush=True)


def main() -> int:
    program = sys.argv[1]
    Atspi.set_timeout(5000, 15000)
    unit = orvalis.connect(UNIT, PORT, timeout=2.0)
    finder = Finder(program)
    paused = 0
    try:
        step("search and the unit's cards, by the buttons' and lines' actions")
        dialog = until("the finder's dialog", lambda: finder.window("Orvalis"))
        act(until("Find LXI boxes", lambda: find(dialog, "Find LXI boxes", "push button")), "Press")
        units = until("the unit list", lambda: find(dialog, "LXI units", "list"))
        line = until("a unit line", lambda: children(units)[1] if len(children(units)) > 1 else None,
                     20)
        act(line, "Toggle")
        output = until("the output list", lambda: find(dialog, "Output", "list"))

        step("a switch and a multiplexer channel: set and cleared, read back by the test's session")
        switches = open_panel(finder, output, *SWITCHES, unit)
        status = until("the status line", lambda: find(switches, "Status", "label"))
        read_switches = unit.open_card(*SWITCHES, read_only=True)
        grid = until("the switch grid", lambda: find(switches, "Sub-unit 1: SWITCH(8)", "table"))
        assert fresh(grid).get_child_count() == 8
        toggle_and_follow(switches, status, "Sub-unit 1 bit 3", lambda: read_switches.view_bit(1, 3))
        toggle_and_follow(switches, status, "Sub-unit 2 channel 5",
                          lambda: read_switches.view_bit(2, 5))

        step("a crosspoint")
        matrix = open_panel(finder, output, *MATRIX, unit)
        matrix_status = until("the status line", lambda: find(matrix, "Status", "label"))
        read_matrix = unit.open_card(*MATRIX, read_only=True)
        table = until("the matrix", lambda: find(matrix, "Sub-unit 1: MATRIX(4X8)", "table"))
        fresh(table)
        assert table.get_n_rows() == 4 and table.get_n_columns() == 8
        assert table.get_accessible_at(1, 2).get_name() == "Sub-unit 1 row 2 column 3"
        toggle_and_follow(matrix, matrix_status, "Sub-unit 1 row 2 column 3",
                          lambda: read_matrix.view_crosspoint(1, 2, 3))

        step("an attenuation and a voltage through the value interface; Output enabled's Toggle")
        analog = open_panel(finder, output, *ANALOG, unit)
        read_analog = unit.open_card(*ANALOG, read_only=True)
        attenuation = until("the attenuation", lambda: find(analog, "Sub-unit 1 attenuation"))
        fresh(attenuation)
        assert attenuation.get_maximum_value() == 63.0, attenuation.get_maximum_value()
        assert attenuation.set_current_value(6.0)
        until("6 dB on the card", lambda: read_analog.atten_get_attenuation(1) == 6.0)
        until("6 dB shown", lambda: fresh(attenuation).get_current_value() == 6.0)
        volts = until("the voltage", lambda: find(analog, "Sub-unit 2 voltage"))
        assert volts.set_current_value(12.5)
        until("12.5 V on the card", lambda: read_analog.psu_get_voltage(2) == 12.5)
        enabled = until("Output enabled", lambda: find(analog, "Sub-unit 2 output enabled",
                                                        "check box"))
        act(enabled, "Toggle")
        until("the supply on, and shown checked", lambda: has(enabled, Atspi.StateType.CHECKED))
        assert read_analog.sub_status(2) & PSU_INHIBITED == 0, "the supply is still inhibited"
        act(until("Clear Card", lambda: find(analog, "Clear Card", "push button")), "Press")
        until("the card cleared", lambda: read_analog.atten_get_attenuation(1) == 0.0
              and not has(enabled, Atspi.StateType.CHECKED))
        print("   attenuation 6 dB and 12.5 V set through the value interface, the supply"
              " enabled and the card cleared, each read back", flush=True)

        step("the unit paused while a change waits on it")
        cell = find(switches, "Sub-unit 1 bit 5", "check box")
        other = find(switches, "Sub-unit 1 bit 6", "check box")
        button = find(dialog, "Find LXI boxes", "push button")
        paused = lab_unitsim()
        os.kill(paused, signal.SIGSTOP)
        until("the unit stopped", lambda: stopped(paused), 5)
        waits: List[float] = []
        act(cell, "Toggle")
        busy_seen = silent_seen = refused = False
        start = time.monotonic()
        while time.monotonic() - start < 3.0:
            waits.append(answer_ms(lambda: states(cell)))
            waits.append(answer_ms(lambda: fresh(cell).get_extents(Atspi.CoordType.SCREEN)))
            waits.append(answer_ms(lambda: text_of(status)))
            waits.append(answer_ms(lambda: states(button)))
            busy_seen = busy_seen or has(cell, Atspi.StateType.BUSY)
            if "does not answer" in text_of(status) and not silent_seen:
                silent_seen = True
                assert has(cell, Atspi.StateType.BUSY), "the change without answer is not waiting"
                act(other, "Toggle")
                until("the refusal", lambda: "the change was not sent" in text_of(status), 1)
                refused = not has(other, Atspi.StateType.BUSY)
            time.sleep(0.02)
        worst = max(waits)
        print(f"   {len(waits)} AT-SPI round trips while the unit was paused: worst {worst:.1f} ms,"
              f" median {sorted(waits)[len(waits) // 2]:.1f} ms", flush=True)
        assert busy_seen, (f"the waiting cell never showed busy (checked: "
                           f"{has(cell, Atspi.StateType.CHECKED)}, status {text_of(status)!r})")
        assert silent_seen, f"the status line never said the unit does not answer: {text_of(status)!r}"
        assert refused, "a change while the unit did not answer was not refused"
        assert worst < ANSWER_MS, f"an AT-SPI round trip took {worst:.1f} ms"

        step("a search while the unit is paused, pressed through AT-SPI")
        act(button, "Press")
        searching_seen = False
        search_waits: List[float] = []
        start = time.monotonic()
        while time.monotonic() - start < 6.0:
            search_waits.append(answer_ms(lambda: states(button)))
            search_waits.append(answer_ms(lambda: states(units)))
            if (not has(button, Atspi.StateType.SENSITIVE)
                    and has(units, Atspi.StateType.BUSY)
                    and fresh(button).get_description() == "Searching for LXI units"):
                searching_seen = True
            elif searching_seen and has(button, Atspi.StateType.SENSITIVE):
                break
            time.sleep(0.02)
        worst = max(search_waits)
        print(f"   {len(search_waits)} AT-SPI round trips while the search ran: worst"
              f" {worst:.1f} ms", flush=True)
        assert searching_seen, "the search never showed as running (button off, list busy)"
        assert has(button, Atspi.StateType.SENSITIVE), "the search did not end"
        assert not has(units, Atspi.StateType.BUSY), "the unit list stayed busy"
        assert worst < ANSWER_MS, f"an AT-SPI round trip took {worst:.1f} ms"
        os.kill(paused, signal.SIGCONT)
        paused = 0
        until("the unit answering again", lambda: "answers again" in text_of(status), 10)
        until("the waiting cell settled", lambda: not has(cell, Atspi.StateType.BUSY))
        on = read_switches.view_bit(1, 5)
        assert has(cell, Atspi.StateType.CHECKED) == on, "the panel and the card disagree on bit 5"
        assert not read_switches.view_bit(1, 6), "the refused change reached the card"
        print(f"   the unit answers again: bit 5 {'closed' if on else 'open'} on the card and in the"
              " panel; bit 6, refused, left open", flush=True)
        toggle_and_follow_back(switches, cell, read_switches, on)

        step("closing, the prompt answered through its buttons")
        for panel, answer in ((switches, "Clear the card"), (matrix, "Leave as set"),
                              (analog, "Leave as set")):
            title = panel.get_name()
            act(find(panel, "Close", "push button"), "Press")
            prompt = until("the close prompt or the panel gone",
                           lambda: find(finder.app, answer, "push button", 3)
                           or (finder.window(title) is None and "gone"))
            if prompt != "gone":
                act(prompt, "Press")
            until(f"{title!r} closed", lambda: finder.window(title) is None)
        assert not any(read_switches.view_bit(1, bit) for bit in range(1, 9)), "not cleared"
        print("   the switch card cleared by its prompt's default, the others left as set",
              flush=True)
        return 0
    finally:
        if paused:
            os.kill(paused, signal.SIGCONT)
        finder.stop()
        unit.close()


def toggle_and_follow_back(panel: Atspi.Accessible, cell: Atspi.Accessible,
                           read: orvalis.Card, on: bool) -> None:
    """After the outage a change goes through as before."""
    act(cell, "Toggle")
    until("bit 5 changed again", lambda: has(cell, Atspi.StateType.CHECKED) != on
          and not has(cell, Atspi.StateType.BUSY))
    assert read.view_bit(1, 5) != on
    print("   and the next change goes through as before", flush=True)


if __name__ == "__main__":
    sys.exit(main())
