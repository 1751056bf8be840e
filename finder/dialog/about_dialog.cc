// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/about_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "finder/dialog/app_icon.h"
#include "finder/dialog/dialog_units.h"

namespace orvalis {
namespace {

// The text doubles as the accessible name. The dialog owns the label as its parent; the returned
// pointer lets the caller name it.
QLabel* AddText(QDialog* box, const QString& text, QRect place) {
  auto* label = new QLabel(text, box);
  label->setAccessibleName(text);
  label->setGeometry(place);
  return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutBox"));
  setWindowTitle(QStringLiteral("About Orvalis"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Every size and place below goes through this conversion, built from the dialog's font, so the
  // font must be settled before this point.
  const DialogUnits du(font());
  setFixedSize(du.X(235), du.Y(55));

  const QRect icon_place = du.Rect(11, 17, 20, 20);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  icon->setAccessibleName(QStringLiteral("Orvalis icon"));
  icon->setGeometry(icon_place);
  // The two axes convert separately, so 20 by 20 units need not be square in pixels; the shorter
  // side keeps the whole icon inside its label.
  const int side = std::min(icon_place.width(), icon_place.height());
  icon->setPixmap(AppIcon().pixmap(side, side));

  AddText(this, QStringLiteral("Orvalis Version 1.0"), du.Rect(40, 10, 119, 8))
      ->setObjectName(QStringLiteral("aboutVersion"));
  AddText(this, QStringLiteral("Finds and tests LXI units"), du.Rect(40, 25, 119, 8))
      ->setObjectName(QStringLiteral("aboutPurpose"));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("aboutOk"));
  ok->setAccessibleName(QStringLiteral("OK"));
  ok->setGeometry(du.Rect(178, 7, 50, 16));
  // Enter then presses OK, which closes the dialog through accept.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace orvalis
