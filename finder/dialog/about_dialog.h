// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The about box: the icon, the name and version, and one line on what the
// program is for.
#ifndef FINDER_DIALOG_ABOUT_DIALOG_H_
#define FINDER_DIALOG_ABOUT_DIALOG_H_

#include <QDialog>

namespace orvalis {

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent);
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_ABOUT_DIALOG_H_
