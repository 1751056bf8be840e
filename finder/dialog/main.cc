// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Orvalis: finds LXI units, opens a browser on one, lists and diagnoses its
// free cards, and cycles its output switches. One modal dialog; the program
// ends when it closes.
#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "app/unit_api.h"
#include "finder/dialog/app_icon.h"
#include "finder/dialog/finder_dialog.h"

int main(int argc, char** argv) {
  // Avahi's DNS-SD compatibility library warns on stderr, at each browse,
  // that its caller should use Avahi's own interface: words for this
  // program's developers, not its users.
  (void)setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvalis"));
  QApplication::setWindowIcon(orvalis::AppIcon());
  orvalis::LibraryUnitApi api;
  orvalis::FinderDialog dialog(api);
  dialog.exec();
  return 0;
}
