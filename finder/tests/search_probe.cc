// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder's search as a user runs it: the dialog over the real
// libraries, one click on Find LXI boxes, then both lists printed, each
// line after "unit: " or "output: ", once the search has ended. Tests run it offscreen in a network
// of their choosing, where a build for any network lists the units and a lab-only build refuses and
// says why in the output list.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <utility>

#include "client/unit_api.h"
#include "finder/dialog/finder_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  orvalis::client::LibraryUnitApi api;
  orvalis::FinderDialog dialog(api, [](const QUrl&) {});
  dialog.show();
  auto* find = dialog.findChild<QPushButton*>(QStringLiteral("findButton"));
  if (find == nullptr || !QTest::qWaitForWindowExposed(&dialog)) {
    (void)std::fprintf(stderr, "orvalis_search_probe: the dialog did not come up\n");
    return 1;
  }
  QTest::mouseClick(find, Qt::LeftButton);
  // The search runs on a thread of its own: its lists once it has ended.
  if (!QTest::qWaitFor([&] { return !dialog.work().busy(); }, 30000)) {
    (void)std::fprintf(stderr, "orvalis_search_probe: the search did not end in 30 s\n");
    return 1;
  }
  const std::pair<const char*, const char*> lists[] = {{"unitList", "unit"},
                                                       {"outputList", "output"}};
  for (const auto& [name, prefix] : lists) {
    const auto* list = dialog.findChild<QListWidget*>(QLatin1String(name));
    if (list == nullptr) return 1;
    for (int i = 0; i < list->count(); ++i) {
      (void)std::printf("%s: %s\n", prefix, list->item(i)->text().toUtf8().constData());
    }
  }
  return 0;
}
