// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A list box whose lines expand tab characters at fixed stops, so that the
// columns of tab-separated lines line up.
#ifndef FINDER_DIALOG_TAB_LIST_H_
#define FINDER_DIALOG_TAB_LIST_H_

#include <QListWidget>
#include <QStyledItemDelegate>
#include <functional>

namespace orvalis {

class TabStopDelegate : public QStyledItemDelegate {
 public:
  TabStopDelegate(qreal tab_stop, QObject* parent)
      : QStyledItemDelegate(parent), tab_stop_(tab_stop) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Wide enough for the line with its tabs expanded, so that a long last
  // column can be scrolled into view rather than cut off. A line added with
  // TabList::AddLine carries its size already.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The width of `text` with its tabs expanded, in `font`, plus the air
  // around it.
  int LineWidth(const QString& text, const QFont& font) const;
  qreal tab_stop() const { return tab_stop_; }

 private:
  qreal tab_stop_;
};

// A bordered list with a vertical scroll bar (and a horizontal one when a
// line is wider than the list), lines in insertion order, tabs every
// `tab_stop` pixels.
//
// For assistive technology the list is a list of its lines; each line
// offers Toggle (it becomes the selected and current line, as a click
// makes it) and, where the list has one for that line, the line's own
// action (SetLineAction), what a double click or Enter on it does.
class TabList : public QListWidget {
  Q_OBJECT

 public:
  TabList(qreal tab_stop, QWidget* parent);
  // The action some lines offer: its name, which lines (by text) have it,
  // and what it does to a line (by row).
  void SetLineAction(QString name, std::function<bool(const QString&)> applies,
                     std::function<void(int)> run);
  const QString& line_action() const { return action_name_; }
  bool LineHasAction(int row) const;
  void RunLineAction(int row);
  // Appends a line with its size worked out once, so that the list's
  // layout stays cheap however many lines it holds.
  void AddLine(const QString& text);
  // The x offset at which each tab-separated column of `row` starts, as
  // painted (for tests and for checking the layout).
  QList<qreal> ColumnStarts(int row) const;
  qreal tab_stop() const { return delegate_->tab_stop(); }
  // Whether the list's lines are being worked out (a search, a report):
  // the accessible state "busy", told as it changes.
  void SetBusy(bool busy);
  bool busy() const { return busy_; }

 private:
  bool busy_ = false;
  TabStopDelegate* delegate_;
  int line_height_ = 0;
  QString action_name_;
  std::function<bool(const QString&)> action_applies_;
  std::function<void(int)> action_;
};

// Installs the factory of the lists' accessible interfaces, once per
// process.
void InstallTabListAccessibility();

}  // namespace orvalis

#endif  // FINDER_DIALOG_TAB_LIST_H_
