// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Orvalis: finds LXI units, opens a browser on one, lists and diagnoses its
// free cards, opens a front panel on a card, and cycles its output switches.
// One modal dialog; the program ends when it closes.
//
//   orvalis [--rack FILE]   FILE: a rack file, whose channel names the front
//                           panels show
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "client/unit_api.h"
#include "finder/dialog/app_icon.h"
#include "finder/dialog/finder_dialog.h"

int main(int argc, char** argv) {
  // Avahi's DNS-SD compatibility library warns on stderr, at each browse,
  // that its caller should use Avahi's own interface: words for this
  // program's developers, not its users.
  // Set before any thread starts, so nothing reads the environment meanwhile.
  (void)setenv("AVAHI_COMPAT_NOWARN", "1", 0);  // NOLINT(concurrency-mt-unsafe)
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvalis"));
  QApplication::setWindowIcon(orvalis::AppIcon());
  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Finds LXI units and drives their cards."));
  options.addHelpOption();
  const QCommandLineOption rack(QStringLiteral("rack"),
                                QStringLiteral("Show the channel names of a rack file."),
                                QStringLiteral("FILE"));
  options.addOption(rack);
  options.process(app);

  orvalis::client::LibraryUnitApi api;
  orvalis::FinderDialog dialog(api);
  if (options.isSet(rack)) {
    QString error;
    if (!dialog.OpenRack(options.value(rack), &error)) {
      (void)std::fprintf(stderr, "orvalis: %s\n", error.toLocal8Bit().constData());
      return 2;
    }
  }
  dialog.exec();
  return 0;
}
