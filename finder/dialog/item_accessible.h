// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// One item of an item view (a list's line, a grid's cell) as assistive
// technology sees it: an interface without an object of its own, made by
// its view's interface and registered with QAccessible, which owns it from
// then on. What every such item shares is here; each kind adds its role,
// texts, state and actions.
#ifndef FINDER_DIALOG_ITEM_ACCESSIBLE_H_
#define FINDER_DIALOG_ITEM_ACCESSIBLE_H_

#include <QAbstractItemView>
#include <QAccessible>
#include <QPersistentModelIndex>
#include <QPointer>

namespace orvalis {

class ItemAccessible : public QAccessibleInterface,
                       public QAccessibleActionInterface,
                       public QAccessibleTableCellInterface {
 public:
  ItemAccessible(QAbstractItemView* view, const QModelIndex& index) : view_(view), index_(index) {}

  bool isValid() const override { return view_ != nullptr && index_.isValid(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(view_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return isValid() ? index_.column() : -1; }
  int rowIndex() const override { return isValid() ? index_.row() : -1; }
  QAccessibleInterface* table() const override { return parent(); }

  const QPersistentModelIndex& index() const { return index_; }

 protected:
  QAbstractItemView* view() const { return view_.data(); }
  // What every item's state holds: focusable, focused while it is the
  // current item of a view that has the focus, disabled with its view, and
  // off screen outside the view's viewport.
  QAccessible::State ItemState() const;

 private:
  QPointer<QAbstractItemView> view_;
  QPersistentModelIndex index_;
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_ITEM_ACCESSIBLE_H_
