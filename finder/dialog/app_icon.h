// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The application icon, every size of it, from the compiled-in resources.
#ifndef FINDER_DIALOG_APP_ICON_H_
#define FINDER_DIALOG_APP_ICON_H_

#include <QIcon>

namespace orvalis {

QIcon AppIcon();

}  // namespace orvalis

#endif  // FINDER_DIALOG_APP_ICON_H_
