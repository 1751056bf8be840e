// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Dialog units: the layout's measure, taken from the dialog's font so that
// the window keeps its proportions at any font size or screen scale. A
// horizontal unit is a quarter of the font's average character width (the
// width of the 52 Latin letters over 52, rounded), a vertical unit an eighth
// of its line height.
#ifndef FINDER_DIALOG_DIALOG_UNITS_H_
#define FINDER_DIALOG_DIALOG_UNITS_H_

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

namespace orvalis {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    base_x_ = (letters / 26 + 1) / 2;
    base_y_ = metrics.height();
  }
  int X(int units) const { return Scale(units, base_x_, 4); }
  int Y(int units) const { return Scale(units, base_y_, 8); }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  int base_x() const { return base_x_; }
  int base_y() const { return base_y_; }

 private:
  // units * base / divisor, rounded to the nearest pixel.
  static int Scale(int units, int base, int divisor) {
    return (units * base + divisor / 2) / divisor;
  }
  int base_x_ = 0;
  int base_y_ = 0;
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_DIALOG_UNITS_H_
