// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/app_icon.h"

#include <QString>

// The resources live in a static library: they must be registered by hand.
static void RegisterResources() { Q_INIT_RESOURCE(orvalis); }

namespace orvalis {

QIcon AppIcon() {
  static const bool registered = (RegisterResources(), true);
  (void)registered;
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/orvalis/orvalis-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace orvalis
