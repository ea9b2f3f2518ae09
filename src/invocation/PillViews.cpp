// The pill's shared pieces: its time base, the toast's fit on screen, its animations and the presence effect.
#include "invocation/PillViews.h"

#include <QPainter>

#include <utility>

namespace corvane {
namespace {

// The spline starts at (0, 0) by itself and the segment ends at (1, 1), so an animation on it
// lands exactly on its end value.
QEasingCurve cubicBezier(QPointF first, QPointF second)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

}  // namespace

double pillReferenceSeconds(const QDateTime& date)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return static_cast<double>(reference.msecsTo(date)) / 1000.0;
}

// Negative moves left, positive right: a 200-wide toast needs 100 each side, so with 60 on the
// right it returns -40, and with 70 on the left only, 30.
double screenFitOffset(double width, PillRoom room)
{
    const double half = width / 2;
    if (room.right < half)
        return room.right - half;
    if (room.left < half)
        return half - room.left;
    return 0;
}

PillAnimation PillStyle::morph() { return {300, cubicBezier({0.4, 0}, {0.2, 1})}; }

PillAnimation PillStyle::toastChange() { return {220, cubicBezier({0, 0}, {0.58, 1})}; }

// ---- PillPresence

PillPresence::PillPresence(double smallest, QObject* parent) : QGraphicsEffect(parent), m_smallest(smallest) {}

void PillPresence::setPresence(double presence)
{
    if (std::exchange(m_presence, presence) != presence)
        update();
}

void PillPresence::draw(QPainter* painter)
{
    // At full presence the source is painted directly, sparing the pixmap and its resampling.
    if (m_presence >= 1) {
        drawSource(painter);
        return;
    }
    if (m_presence <= 0)
        return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    // The source comes in device pixels; scale it about its centre there.
    const QPointF centre = painter->worldTransform().map(sourceBoundingRect(Qt::LogicalCoordinates).center());
    painter->save();
    // The pixmap already carries the painter's transform, so leaving that in place would apply it
    // twice; the centre had to be mapped before this reset.
    painter->setWorldTransform(QTransform());
    painter->setOpacity(painter->opacity() * m_presence);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre);
    // With smallest 0.8 and presence 0.5 this scales by 0.9.
    painter->scale(scale(), scale());
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

}  // namespace corvane
