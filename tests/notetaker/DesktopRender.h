#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace corvane::test {

// A floating window drawn at twice the pixel density, with its see-through parts left transparent.
inline QImage renderWindow(QWidget& window)
{
    QImage image(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    window.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// The window's image over a desktop-like backdrop, light or dark, 20 points from its edges: how a
// person sees it on their screen.
inline QImage overDesktop(const QImage& window, bool lightDesktop)
{
    QImage composed(window.size() + QSize(80, 80), QImage::Format_RGB32);
    composed.setDevicePixelRatio(2);
    composed.fill(lightDesktop ? QColor(0xE8, 0xE6, 0xE1) : QColor(0x26, 0x28, 0x2C));
    QPainter painter(&composed);
    painter.setPen(QColor(lightDesktop ? 0xB0B0B0 : 0x50545A));
    for (int x = 0; x < composed.width(); x += 40)
        painter.drawLine(x, 0, x, composed.height());
    painter.drawImage(QPointF(20, 20), window);
    return composed;
}

}  // namespace corvane::test
