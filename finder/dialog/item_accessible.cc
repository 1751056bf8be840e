// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/item_accessible.h"

#include <QWindow>

namespace orvalis {

QWindow* ItemAccessible::window() const {
  // Null once the view is destroyed, and also while its top-level widget has no native window yet.
  return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
}

QRect ItemAccessible::rect() const {
  if (!isValid()) return {};
  const QRect item = view_->visualRect(index_);
  // visualRect is in viewport coordinates, but QAccessible expects screen coordinates.
  return QRect(view_->viewport()->mapToGlobal(item.topLeft()), item.size());
}

void* ItemAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The cast must come before the conversion to void*: each base sits at its own offset, so a
  // plain `this` would point at the wrong one.
  if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
  if (type == QAccessible::TableCellInterface) {
    return static_cast<QAccessibleTableCellInterface*>(this);
  }
  return nullptr;
}

QAccessible::State ItemAccessible::ItemState() const {
  QAccessible::State state;
  if (!isValid()) return state;
  state.focusable = true;
  state.focused = view_->hasFocus() && view_->currentIndex() == index_;
  state.disabled = !view_->isEnabled();
  // An item scrolled out of the viewport counts as invisible even while its view is shown.
  state.invisible =
      !view_->isVisible() || !view_->viewport()->rect().intersects(view_->visualRect(index_));
  state.offscreen = state.invisible;
  return state;
}

}  // namespace orvalis
