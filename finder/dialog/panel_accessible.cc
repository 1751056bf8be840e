// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/panel_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHash>
#include <mutex>

#include "finder/dialog/bit_grid.h"
#include "finder/dialog/card_panel_window.h"
#include "finder/dialog/item_accessible.h"

namespace orvalis {
namespace {

// Gives Qt's accessibility layer interfaces for two panel widgets, a bit grid and a confirmed
// check box. Qt calls the factory with a class name and an object; a grid's interface then makes
// its cells' interfaces on demand and remembers their ids by position. Cells and check boxes keep
// no copy of what they show: each query reads the model or the box. Toggle goes through the grid's
// callback or the box's click, so these interfaces ask for a change and never set the shown state
// themselves.
const QString& ToggleAction() { return QAccessibleActionInterface::toggleAction(); }
const QString& SetFocusAction() { return QAccessibleActionInterface::setFocusAction(); }

// Null for a view without a model or with a model of another class. The grid interface tests for
// that before each use; a cell relies on its validity check instead.
const BitGridModel* ModelOf(const BitGridView* view) {
  return view == nullptr ? nullptr : qobject_cast<const BitGridModel*>(view->model());
}

// One cell of a grid: a check box.
class BitCellAccessible final : public ItemAccessible {
 public:
  BitCellAccessible(BitGridView* view, const QModelIndex& index) : ItemAccessible(view, index) {}

  // BitAt gives 0 for a position that carries no bit, so such a blank is not a valid cell. The
  // base check comes first, and the model is asked only about an index that passed it.
  bool isValid() const override {
    return ItemAccessible::isValid() && Model()->BitAt(index()) != 0;
  }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    switch (t) {
      case QAccessible::Name:
        return index().data(Qt::AccessibleTextRole).toString();
      case QAccessible::Description:
        return index().data(Qt::AccessibleDescriptionRole).toString();
      default:
        return {};
    }
  }
  QAccessible::Role role() const override { return QAccessible::CheckBox; }
  QAccessible::State state() const override {
    QAccessible::State state = ItemState();
    if (!isValid()) return state;
    state.checkable = true;
    state.checked = index().data(BitGridModel::kOnRole).toBool();
    // Only the presence of a pending value counts, not what it is: a wait for "off" holds false,
    // which is still a valid QVariant, and so reads as busy just as a wait for "on" does.
    state.busy = index().data(BitGridModel::kPendingRole).isValid();
    state.readOnly = !Model()->Writable();
    return state;
  }

  // Action: an input has none to offer but the focus.
  QStringList actionNames() const override {
    if (!isValid()) return {};
    if (!Model()->Writable()) return {SetFocusAction()};
    return {ToggleAction(), SetFocusAction()};
  }
  void doAction(const QString& name) override {
    if (!isValid() || !Grid()->isEnabled()) return;
    // Writable is tested again although actionNames leaves Toggle out for an input, because a
    // client may send a name that was not offered.
    if (name == ToggleAction() && Model()->Writable()) {
      // The callback may be unset, and Toggle then does nothing. The checked state is left alone
      // here; it follows when the model's on role changes.
      if (Grid()->toggle) Grid()->toggle(index());
    } else if (name == SetFocusAction()) {
      Grid()->setCurrentIndex(index());
      Grid()->scrollTo(index());
      Grid()->setFocus(Qt::OtherFocusReason);
    }
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == ToggleAction()) return {QStringLiteral("Space")};
    return {};
  }
  bool isSelected() const override { return false; }

 private:
  BitGridView* Grid() const { return static_cast<BitGridView*>(view()); }
  const BitGridModel* Model() const { return ModelOf(Grid()); }
};

// A grid: a table of its cells. The cells' interfaces are made when first
// asked for and kept (their ids stay the same for assistive technology)
// until the grid goes.
class BitGridAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit BitGridAccessible(BitGridView* view) : QAccessibleWidget(view, QAccessible::Table) {}
  ~BitGridAccessible() override {
    // The interfaces were handed to QAccessible's cache on registration, so they are given up by
    // id, which removes the cache entry together with the object.
    for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast must come before the conversion to void*: with two base classes, the table part
    // lies at another address than the object's start, and the caller casts the void* straight
    // back to a table interface.
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  int childCount() const override {
    const BitGridModel* model = Model();
    // Counts bits, not rows times columns, so blank positions of the table are not children.
    return model == nullptr ? 0 : static_cast<int>(model->section().Bits());
  }
  QAccessibleInterface* child(int index) const override {
    const BitGridModel* model = Model();
    if (model == nullptr || index < 0 || index >= childCount()) return nullptr;
    // Children count from 0 and bits from 1: child 0 is bit 1, child 7 is bit 8. indexOfChild
    // takes the 1 off again, and the two must stay inverse.
    const QModelIndex cell = model->IndexOf(static_cast<uint32_t>(index + 1));
    return cellAt(cell.row(), cell.column());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const BitGridModel* model = Model();
    // The cells are made here and are all of one class.
    auto* cell =
        child == nullptr ? nullptr : const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    // The parent is compared because a cell of another grid also has a row and column, which would
    // otherwise be looked up in this grid and give a plausible but wrong index.
    if (model == nullptr || cell == nullptr || child->parent() != this) return -1;
    const uint32_t bit = model->BitAt(model->index(cell->rowIndex(), cell->columnIndex()));
    return bit == 0 ? -1 : static_cast<int>(bit - 1);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Clients give screen coordinates, while indexAt expects those of the viewport, which leaves
    // out the headers and frame.
    const QPoint at = View()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex cell = View()->indexAt(at);
    return cell.isValid() ? cellAt(cell.row(), cell.column()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    if (!View()->hasFocus() || !View()->currentIndex().isValid()) return nullptr;
    return cellAt(View()->currentIndex().row(), View()->currentIndex().column());
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Its cells have the focus, not the grid.
    state.focused = false;
    return state;
  }

  // Table.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    const BitGridModel* model = Model();
    // A position without a bit gets no interface, so nothing is cached for it and callers see
    // null.
    if (model == nullptr || model->BitAt(model->index(row, column)) == 0) return nullptr;
    // Numbers positions row by row: with 8 columns, row 2 and column 3 give 2 * 8 + 3 = 19. Keys
    // stay unique only while the column count stays the same.
    const int key = row * model->columnCount() + column;
    if (auto found = cells_.constFind(key); found != cells_.constEnd()) {
      return QAccessible::accessibleInterface(*found);
    }
    auto* cell = new BitCellAccessible(View(), model->index(row, column));
    // Registration passes ownership to QAccessible. Only the id is kept, for later lookups and for
    // the destructor.
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }
  int columnCount() const override { return Model() == nullptr ? 0 : Model()->columnCount(); }
  int rowCount() const override { return Model() == nullptr ? 0 : Model()->rowCount(); }
  int selectedCellCount() const override { return 0; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  QString columnDescription(int column) const override {
    return Model() == nullptr
               ? QString()
               : Model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  QString rowDescription(int row) const override {
    return Model() == nullptr ? QString()
                              : Model()->headerData(row, Qt::Vertical, Qt::DisplayRole).toString();
  }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // The grid's shape never changes: a section keeps its rows and columns.
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  BitGridView* View() const { return static_cast<BitGridView*>(widget()); }
  const BitGridModel* Model() const { return ModelOf(View()); }

  // Ids by position key. Mutable because Qt's lookup methods are const, yet they create cells on
  // first request.
  mutable QHash<int, QAccessible::Id> cells_;
};

// Output enabled: checked as the card confirmed it, busy while a change
// waits, and Toggle is a click.
class ConfirmedCheckBoxAccessible final : public QAccessibleWidget {
 public:
  explicit ConfirmedCheckBoxAccessible(ConfirmedCheckBox* box)
      : QAccessibleWidget(box, QAccessible::CheckBox) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = Box()->isChecked();
    state.busy = Box()->pending();
    return state;
  }
  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    // The box's own label stands in when the base class finds no accessible name.
    if (t == QAccessible::Name && text.isEmpty()) text = Box()->text();
    return text;
  }
  QStringList actionNames() const override {
    if (!widget()->isEnabled()) return {};
    return {ToggleAction(), SetFocusAction()};
  }
  void doAction(const QString& name) override {
    if (name == ToggleAction()) {
      // A click runs the same path as the mouse, where setChecked would bypass it. Toggle returns
      // here even for a disabled box, so the base class never handles it.
      if (widget()->isEnabled()) Box()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == ToggleAction()) return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(name);
  }

 private:
  ConfirmedCheckBox* Box() const { return static_cast<ConfirmedCheckBox*>(widget()); }
};

// Qt asks with the object's class name and then with those of its base classes, so a subclass of
// either widget is matched as well and the cast still holds. Null leaves the object to other
// factories.
QAccessibleInterface* PanelFactory(const QString& key, QObject* object) {
  if (key == QLatin1String(BitGridView::staticMetaObject.className())) {
    return new BitGridAccessible(static_cast<BitGridView*>(object));
  }
  if (key == QLatin1String(ConfirmedCheckBox::staticMetaObject.className())) {
    return new ConfirmedCheckBoxAccessible(static_cast<ConfirmedCheckBox*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallPanelAccessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(PanelFactory); });
}

}  // namespace orvalis
