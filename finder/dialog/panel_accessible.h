// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What assistive technology (AT-SPI on Linux) sees of a front panel's
// toggles. Qt's own interfaces would show a grid's cells as table cells
// whose one action, Toggle, selects them, and a check box whose Toggle
// flips it without asking the card. Here:
// - a grid (BitGridView) is a table whose children are its cells, in rows;
// - each cell is a check box: checked when the card has confirmed the
//   relay closed (the bit on), busy while a change of it waits for the
//   card, read only for an input; its Toggle does what a click does (the
//   card call, the read-back, the confirmed state shown) and SetFocus
//   makes it the grid's current cell;
// - the supply's Output enabled (ConfirmedCheckBox) likewise: checked as
//   the card confirmed it, busy while a change waits, Toggle as a click.
// The spin boxes keep Qt's interface: their value interface reads and sets
// the value as the box does.
#ifndef FINDER_DIALOG_PANEL_ACCESSIBLE_H_
#define FINDER_DIALOG_PANEL_ACCESSIBLE_H_

namespace orvalis {

// Installs the factory of these interfaces, once per process.
void InstallPanelAccessibility();

}  // namespace orvalis

#endif  // FINDER_DIALOG_PANEL_ACCESSIBLE_H_
