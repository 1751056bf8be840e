// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Orvalis: finds LXI units, opens a browser on one, lists and diagnoses its
// free cards, and cycles its output switches. One modal dialog; the program
// ends when it closes.
#include <QApplication>
#include <QIcon>

#include "app/unit_api.h"
#include "finder/dialog/app_icon.h"
#include "finder/dialog/finder_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvalis"));
  QApplication::setWindowIcon(orvalis::AppIcon());
  orvalis::LibraryUnitApi api;
  orvalis::FinderDialog dialog(api);
  dialog.exec();
  return 0;
}
