// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Renders orvalis.svg to the PNG sizes the program carries:
//   orvalis_render_icon SVG OUTPUT_DIR
// Run it after changing the drawing; the PNGs are kept in the source tree.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: orvalis_render_icon SVG OUTPUT_DIR\n");
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) return 1;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    const QString name =
        QStringLiteral("%1/orvalis-%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    if (!image.save(name)) return 1;
  }
  return 0;
}
