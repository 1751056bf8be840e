// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What assistive technology sees of a TabList: a list (and a table of one
// column, as Qt's own lists are, so that a client can read what is
// selected) whose children are its lines. Qt's own line interfaces offer
// one action, Toggle, which selects a line without making it current, and
// nothing of what Enter or a double click does; these offer Toggle as a
// click (the line selected and current) and the list's line action.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPersistentModelIndex>
#include <mutex>
#include <utility>
#include <vector>

#include "finder/dialog/item_accessible.h"
#include "finder/dialog/tab_list.h"

namespace orvalis {
namespace {

// Presents a TabList and its lines to assistive technology. The factory wraps the list, and child,
// hit-test, focus and selected-cell lookups all end in cellAt, which makes a line's interface on
// first request and keeps its id beside a persistent index. Lines come and go, so cellAt also
// drops the interfaces of removed ones. Text, selection and actions are read from the list at each
// query, and requested actions are passed back to it.
class LineAccessible final : public ItemAccessible {
 public:
  LineAccessible(TabList* list, const QModelIndex& index) : ItemAccessible(list, index) {}

  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return index().data(Qt::DisplayRole).toString();
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state = ItemState();
    if (!isValid()) return state;
    state.selectable = true;
    state.selected = isSelected();
    return state;
  }

  QStringList actionNames() const override {
    if (!isValid()) return {};
    QStringList names{toggleAction()};
    // Asked afresh for each query, since the predicate goes by the line's present text. Toggle is
    // offered by every valid line.
    if (List()->LineHasAction(index().row())) names << List()->line_action();
    return names;
  }
  void doAction(const QString& name) override {
    if (!isValid() || !List()->isEnabled()) return;
    const int row = index().row();
    if (name == toggleAction()) {
      // In single selection mode setCurrentRow also selects the line and deselects the former one,
      // as a click does.
      List()->setCurrentRow(row);
      List()->scrollToItem(List()->item(row));
    } else if (name == List()->line_action()) {
      // RunLineAction tests the line again, so a request for an action that this line does not
      // offer has no effect.
      List()->RunLineAction(row);
    }
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (isValid() && name == List()->line_action()) return {QStringLiteral("Return")};
    return {};
  }
  bool isSelected() const override {
    return isValid() && List()->selectionModel()->isSelected(index());
  }

 private:
  TabList* List() const { return static_cast<TabList*>(view()); }
};

class TabListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TabListAccessible(TabList* list) : QAccessibleWidget(list, QAccessible::List) {}
  ~TabListAccessible() override {
    // QAccessible owns the registered interfaces, so they are released by id rather than deleted
    // directly.
    for (const auto& [line, id] : lines_) QAccessible::deleteAccessibleInterface(id);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The table part is not at the object's start, so the pointer must be adjusted before it
    // becomes void*.
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = List()->busy();
    return state;
  }
  int childCount() const override { return List()->count(); }
  QAccessibleInterface* child(int index) const override { return cellAt(index, 0); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Only lines already made are searched, as a child interface can come from nowhere but cellAt.
    // The row is the line's present one, not the one it was made at, and -1 if the line has been
    // removed.
    for (const auto& [line, id] : lines_) {
      if (QAccessible::accessibleInterface(id) == child) return line.row();
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex line = List()->indexAt(List()->viewport()->mapFromGlobal(QPoint(x, y)));
    return line.isValid() ? cellAt(line.row(), 0) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    if (!List()->hasFocus() || List()->currentRow() < 0) return nullptr;
    return cellAt(List()->currentRow(), 0);
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  // Each line's interface is made once and kept, so that its id stays, as
  // long as the line does.
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (column != 0 || row < 0 || row >= List()->count()) return nullptr;
    // A persistent index turns invalid when its line is removed. Such entries go before the
    // lookup; otherwise each refill of the list would leave dead interfaces registered until the
    // list itself goes. The interface is released inside the test, just before its entry is
    // erased.
    std::erase_if(lines_, [](const std::pair<QPersistentModelIndex, QAccessible::Id>& line) {
      if (line.first.isValid()) return false;
      QAccessible::deleteAccessibleInterface(line.second);
      return true;
    });
    for (const auto& [line, id] : lines_) {
      // Compares present rows instead of using a map keyed by row, which would go stale: a line
      // made at row 5 is found at row 4 once a line above it is removed, with its id unchanged.
      if (line.row() == row) return QAccessible::accessibleInterface(id);
    }
    auto* line = new LineAccessible(List(), List()->model()->index(row, 0));
    // Registering hands the interface to QAccessible; the index stored beside the id follows the
    // line as rows shift.
    lines_.emplace_back(line->index(), QAccessible::registerAccessibleInterface(line));
    return line;
  }
  int columnCount() const override { return 1; }
  int rowCount() const override { return List()->count(); }
  int selectedCellCount() const override { return int(List()->selectedItems().size()); }
  int selectedColumnCount() const override { return 0; }
  // With a single column, each selected cell is one selected row.
  int selectedRowCount() const override { return selectedCellCount(); }
  QString columnDescription(int) const override { return {}; }
  QString rowDescription(int) const override { return {}; }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (int row : selectedRows()) cells << cellAt(row, 0);
    return cells;
  }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    for (const QListWidgetItem* line : List()->selectedItems()) rows << List()->row(line);
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    const QListWidgetItem* line = List()->item(row);
    // A row outside the list has no item and counts as not selected.
    return line != nullptr && line->isSelected();
  }
  bool selectRow(int row) override {
    // setCurrentRow reports no failure, so the range is tested here to answer false for a row that
    // does not exist.
    if (row < 0 || row >= List()->count()) return false;
    List()->setCurrentRow(row);
    return true;
  }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override {
    QListWidgetItem* line = List()->item(row);
    if (line == nullptr) return false;
    // Only the selection is dropped; the line stays current.
    line->setSelected(false);
    return true;
  }
  bool unselectColumn(int) override { return false; }
  // Nothing to update: the persistent indexes follow the model by themselves, and cellAt clears
  // out the invalid ones.
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  TabList* List() const { return static_cast<TabList*>(widget()); }

  // Searched in order, with at most one entry per living line. Mutable because the const lookups
  // add and drop entries.
  mutable std::vector<std::pair<QPersistentModelIndex, QAccessible::Id>> lines_;
};

// Null for other classes, so that Qt goes on to its other factories.
QAccessibleInterface* TabListFactory(const QString& key, QObject* object) {
  if (key == QLatin1String(TabList::staticMetaObject.className())) {
    return new TabListAccessible(static_cast<TabList*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallTabListAccessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(TabListFactory); });
}

}  // namespace orvalis
