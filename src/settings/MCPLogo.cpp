/*
 * Computes the connector mark as a path in any rectangle and paints it as a stroked icon. The path
 * comes from fixed design coordinates that are scaled and centred, and the widget strokes it with
 * a pen whose width follows the icon size. The static paint() does the drawing for the widget and
 * can be called with another painter as well.
 */
#include "settings/MCPLogo.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QtMath>

namespace corvane {

QPainterPath MCPLogo::path(const QRectF& rect)
{
    // The smaller side sets the scale. A 352 × 176 rectangle at (0, 0) gives scale 1 and corner
    // (88, 0), so the design origin (9.75, 14) lands on (88, 0).
    const qreal scale = std::min(rect.width(), rect.height()) / designSize;
    const QPointF corner(rect.center().x() - designSize / 2 * scale, rect.center().y() - designSize / 2 * scale);
    const auto at = [&](qreal x, qreal y) {
        return QPointF(corner.x() + scale * (x - designOrigin.x()), corner.y() + scale * (y - designOrigin.y()));
    };
    QPainterPath mark;
    mark.moveTo(at(25, 97.8528));
    mark.lineTo(at(92.8822, 29.9706));
    mark.cubicTo(at(102.255, 20.598), at(117.451, 20.598), at(126.823, 29.9706));
    mark.lineTo(at(126.823, 29.9706));
    mark.cubicTo(at(136.196, 39.3431), at(136.196, 54.5391), at(126.823, 63.9117));
    mark.lineTo(at(75.5581, 115.177));

    // Starts beside the first stroke's end and runs back along its last line before turning off.
    mark.moveTo(at(76.2652, 114.47));
    mark.lineTo(at(126.823, 63.9117));
    mark.cubicTo(at(136.196, 54.5391), at(151.392, 54.5391), at(160.765, 63.9117));
    mark.lineTo(at(161.118, 64.2652));
    mark.cubicTo(at(170.491, 73.6378), at(170.491, 88.8338), at(161.118, 98.2063));
    mark.lineTo(at(99.7248, 159.6));
    mark.cubicTo(at(96.6006, 162.724), at(96.6006, 167.789), at(99.7248, 170.913));
    mark.lineTo(at(112.331, 183.52));

    mark.moveTo(at(109.853, 46.9411));
    mark.lineTo(at(59.6482, 97.1457));
    mark.cubicTo(at(50.2756, 106.518), at(50.2756, 121.714), at(59.6482, 131.087));
    mark.lineTo(at(59.6482, 131.087));
    mark.cubicTo(at(69.0208, 140.459), at(84.2167, 140.459), at(93.5893, 131.087));
    mark.lineTo(at(143.794, 80.8822));
    return mark;
}

MCPIcon::MCPIcon(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(sizeHint());
}

QSize MCPIcon::sizeHint() const
{
    // Rounded up so a fractional size still fits: 15.5 gives a 16 pixel side, and paintEvent()
    // leaves 0.25 on each side.
    const int side = qCeil(m_size);
    return {side, side};
}

void MCPIcon::paint(QPainter& painter, const QRectF& rect, qreal size, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, lineWidthFor(size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // The strokes are open, and a brush would fill them as if they were closed.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(MCPLogo::path(rect));
    painter.restore();
}

void MCPIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF box(QPointF((width() - m_size) / 2, (height() - m_size) / 2), QSizeF(m_size, m_size));
    paint(painter, box, m_size, Theme::Colors::textPrimary.resolve(this));
}

}  // namespace corvane
