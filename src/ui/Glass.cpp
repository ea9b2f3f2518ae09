/*
 * Paints two glass surfaces as layered translucent fills with 1-pixel edges, both built from the
 * same rounded path and pen helpers. The SmokedGlass widget draws its surface once into a pixmap
 * and then copies only the exposed part on each repaint, redrawing the pixmap when its size or
 * pixel ratio changes.
 */
#include "ui/Glass.h"

#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

namespace {

// The radius is held to half the shorter side: 22 asked of a 100 by 30 rectangle gives 15.
QPainterPath roundedShape(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

QPen edgePen(const QColor& colour)
{
    QPen pen(colour, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

}  // namespace

void smokedGlass(QPainter& painter, const QRectF& rect, qreal cornerRadius, double tint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedShape(rect, cornerRadius);
    painter.fillPath(shape, BlurBackground::fill());
    QColor smoke = Theme::smokeGrey();
    // This replaces the grey's own alpha; at 0.48 a little over half of the fill beneath shows
    // through.
    smoke.setAlphaF(float(std::clamp(tint, 0.0, 1.0)));
    painter.fillPath(shape, smoke);

    painter.setBrush(Qt::NoBrush);
    // Outer edge: the shape grown by 0.5, so the 1-pixel line covers the band just outside it. The
    // widget clips at its own bounds, so callers leave a pixel of room when they want it seen whole.
    painter.setPen(edgePen(Theme::black(0.8)));
    painter.drawPath(roundedShape(rect.adjusted(-0.5, -0.5, 0.5, 0.5), cornerRadius + 0.5));
    painter.setPen(edgePen(Theme::white(0.38)));
    painter.drawPath(roundedShape(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
    painter.restore();
}

void glassCapsule(QPainter& painter, const QRectF& rect, Appearance appearance, bool)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    const QColor material = appearance == Appearance::Dark ? QColor(40, 40, 42, 115) : QColor(255, 255, 255, 115);
    painter.fillPath(roundedShape(rect, radius), material);
    painter.setPen(edgePen(Theme::Colors::border.resolve(appearance)));
    painter.setBrush(Qt::NoBrush);
    // Inset and radius shrink together, so the ends stay half circles: a height of 28 gives radius
    // 14, and the path, 27 high, gets 13.5.
    painter.drawPath(roundedShape(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    painter.restore();
}

SmokedGlass::SmokedGlass(qreal cornerRadius, double tint, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius), m_tint(tint)
{
}

void SmokedGlass::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRectF glass = QRectF(rect()).adjusted(1, 1, -1, -1);  // one pixel of room for the outer edge
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QTransform toDevice = painter.deviceTransform();
    // A plain scale equal to the pixel ratio still takes the pixmap, whose pixels then match the
    // device's one to one.
    if (toDevice.type() > QTransform::TxTranslate && (toDevice.m11() != ratio || toDevice.m22() != ratio)) {
        // Drawn scaled (a render at another size): a copy would blur.
        smokedGlass(painter, glass, m_cornerRadius, m_tint);
        return;
    }
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_drawn.size() != pixels || m_drawn.devicePixelRatio() != ratio) {
        m_drawn = QPixmap(pixels);
        m_drawn.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, and the glass leaves the corners and the outer
        // margin unpainted.
        m_drawn.fill(Qt::transparent);
        QPainter drawing(&m_drawn);
        smokedGlass(drawing, glass, m_cornerRadius, m_tint);
    }
    // The target is in widget units, the source in pixmap pixels: at ratio 2, an exposed 30 by 40
    // at (10, 20) is read as 60 by 80 at (20, 40).
    const QRect exposed = event->rect();
    painter.drawPixmap(QRectF(exposed), m_drawn,
                       QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
}

}  // namespace corvane
