// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/tab_list.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

namespace orvalis {
namespace {

// Draws and measures list lines whose tab characters advance to fixed stops. One tab distance,
// held by the delegate, serves painting, measuring and ColumnStarts, which have to agree for the
// scroll range and the reported columns to match what is painted. AddLine stores each line's size
// in its item, where sizeHint finds it. The list also holds the line action and the busy flag that
// its accessible interface reads.
QTextOption TabOption(qreal tab_stop) {
  QTextOption option;
  option.setTabStopDistance(tab_stop);
  option.setWrapMode(QTextOption::NoWrap);
  return option;
}

}  // namespace

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QString text = item.text;
  // Emptied so that the style draws no text of its own; otherwise the line would appear twice,
  // once without these tab stops.
  item.text.clear();
  const QWidget* widget = item.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // Background, selection and focus frame as the style draws them; the
  // text with its tab stops on top.
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
  const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
  // The view paints other items with the same painter, so the pen and font set below must not
  // outlast this one.
  painter->save();
  const bool selected = (item.state & QStyle::State_Selected) != 0;
  const QPalette::ColorGroup group =
      (item.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
  painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->setFont(item.font);
  // A little air between the border and the first column.
  QRectF bounds(area.adjusted(2, 0, 0, 0));
  painter->drawText(bounds, text, TabOption(tab_stop_));
  painter->restore();
}

// The style's margins around an item's text, and the inset the painter adds.
constexpr int kAir = 2 * 4 + 2;

int TabStopDelegate::LineWidth(const QString& text, const QFont& font) const {
  const QFontMetrics metrics(font);
  // With stops every 80 pixels and "ab" narrower than one stop, "ab", a tab and "cd" measure 80
  // plus the width of "cd", plus 10 of air.
  return metrics.size(Qt::TextExpandTabs | Qt::TextSingleLine, text, qRound(tab_stop_)).width() +
         kAir;
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QVariant known = index.data(Qt::SizeHintRole);
  if (known.isValid()) return known.toSize();
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(LineWidth(index.data(Qt::DisplayRole).toString(), option.font));
  return size;
}

TabList::TabList(qreal tab_stop, QWidget* parent)
    : QListWidget(parent), delegate_(new TabStopDelegate(tab_stop, this)) {
  // Comes first so that the factory is in place when Qt is asked for this list's interface.
  InstallTabListAccessibility();
  setItemDelegate(delegate_);
  setFrameShape(QFrame::StyledPanel);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setTextElideMode(Qt::ElideNone);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.text = QStringLiteral("Xg");
  // Without this flag the style would leave the sample text out of the height, which every line
  // from AddLine then shares.
  option.features |= QStyleOptionViewItem::HasDisplay;
  line_height_ =
      style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
}

void TabList::SetLineAction(QString name, std::function<bool(const QString&)> applies,
                            std::function<void(int)> run) {
  action_name_ = std::move(name);
  action_applies_ = std::move(applies);
  action_ = std::move(run);
}

bool TabList::LineHasAction(int row) const {
  const QListWidgetItem* line = item(row);
  // A row outside the list has no item and so no action, and neither has any row before
  // SetLineAction is called.
  return line != nullptr && action_applies_ && action_applies_(line->text());
}

void TabList::RunLineAction(int row) {
  if (LineHasAction(row) && action_) action_(row);
}

void TabList::AddLine(const QString& text) {
  auto* line = new QListWidgetItem(text);
  line->setSizeHint(QSize(delegate_->LineWidth(text, font()), line_height_));
  addItem(line);
}

QList<qreal> TabList::ColumnStarts(int row) const {
  QList<qreal> starts;
  const QListWidgetItem* line = item(row);
  if (line == nullptr) return starts;
  const QString text = line->text();
  QTextLayout layout(text, font());
  layout.setTextOption(TabOption(tab_stop()));
  layout.beginLayout();
  QTextLine text_line = layout.createLine();
  layout.endLayout();
  if (!text_line.isValid()) return starts;
  starts.append(text_line.cursorToX(0));
  for (int i = 0; i < text.size(); ++i) {
    // A column starts just after its tab, hence i + 1. For "a", tab, "b" with stops every 80
    // pixels the result is 0 and 80: one entry more than there are tabs.
    if (text[i] == QLatin1Char('\t')) starts.append(text_line.cursorToX(i + 1));
  }
  return starts;
}

void TabList::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  // The event says which state changed, not its new value. A client then reads the value through
  // state(), so busy_ has to be set before the event goes out.
  changed.busy = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace orvalis
