/*
 * Works out where the pill sits on a screen, stores that spot as fractions of the visible area,
 * and decides when a press becomes a drag. A saved position is decoded, turned into a centre by
 * centerFor() and clamped by place(); a drop goes back through dropTarget(), place() and
 * positionOf(). PillDrag holds the state of one press and expects press(), then move(), then
 * release().
 */
#include "invocation/PillPlacement.h"

#include "foundation/Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace corvane {

std::optional<PillPosition> PillPosition::decode(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue x = object.value(QStringLiteral("x"));
    const QJsonValue y = object.value(QStringLiteral("y"));
    if (!x.isDouble() || !y.isDouble() || !std::isfinite(x.toDouble()) || !std::isfinite(y.toDouble()))
        return std::nullopt;
    return PillPosition{x.toDouble(), y.toDouble()};
}

QByteArray PillPosition::encode() const
{
    return QJsonDocument(QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}})
        .toJson(QJsonDocument::Compact);
}

PillPosition PillPosition::load(const Defaults& defaults)
{
    return decode(defaults.data(key)).value_or(PillPosition{});
}

void PillPosition::save(Defaults& defaults) const
{
    // A frame of zero width or height makes positionOf() divide by zero; such a result leaves the
    // earlier saved spot in place.
    if (std::isfinite(x) && std::isfinite(y))
        defaults.set(key, encode());
}

namespace PillGeometry {

QPointF homeSpot(const QRectF& frame)
{
    return {frame.left() + frame.width() / 2, frame.bottom() - (screenMargin + halfHeight)};
}

QPointF centerFor(const PillPosition& position, const QRectF& frame)
{
    const double x = frame.left() + position.x * frame.width();
    if (position.y < 0)
        return {x, homeSpot(frame).y()};
    return {x, frame.bottom() - position.y * frame.height()};
}

PillPosition positionOf(QPointF center, const QRectF& frame)
{
    return {(center.x() - frame.left()) / frame.width(), (frame.bottom() - center.y()) / frame.height()};
}

Placement place(QPointF center, const QRectF& frame)
{
    const double sideInset = screenMargin + halfWidth;
    const double edgeInset = screenMargin + halfHeight;
    // Lower bound first, upper bound last, so the upper one wins on a frame that is too small; in
    // top-down coordinates the screen's top is the lower bound of y.
    const double x = std::min(std::max(center.x(), frame.left() + sideInset), frame.right() - sideInset);
    // On a frame 40 high the first bound is 10 and the second 30, so the centre ends 30 from the
    // top.
    const double y = std::max(std::min(center.y(), frame.bottom() - edgeInset), frame.top() + edgeInset);
    Placement placement;
    placement.center = {x, y};
    placement.toastBelow = y - frame.top() < toastBelowThreshold;
    // At the left stop, x = 132 on a 1920 wide frame, this leaves 124 on the left and 1780 on the
    // right.
    placement.room = {x - frame.left() - screenMargin, frame.right() - screenMargin - x};
    return placement;
}

QPointF dropTarget(QPointF center, const QRectF& frame)
{
    const QPointF home = homeSpot(frame);
    if (std::abs(center.x() - home.x()) < snapDistance && std::abs(center.y() - home.y()) < snapDistance)
        return home;
    return center;
}

bool startsDrag(QPointF point, const QList<PillHitRect>& hitRects)
{
    const double m = controlMargin;
    // Controls lie on top of surfaces, so they are ruled out before any surface is looked at.
    const bool onControl = std::any_of(hitRects.begin(), hitRects.end(), [&](const PillHitRect& hit) {
        return hit.kind == PillHitRect::Kind::Control && hit.rect.adjusted(-m, -m, m, m).contains(point);
    });
    if (onControl)
        return false;
    return std::any_of(hitRects.begin(), hitRects.end(), [&](const PillHitRect& hit) {
        return hit.kind == PillHitRect::Kind::Surface && hit.rect.contains(point);
    });
}

}  // namespace PillGeometry

bool PillDrag::press(QPointF pillPoint, const QList<PillHitRect>& hitRects, QPointF mouse, QPointF panelCenter)
{
    if (!PillGeometry::startsDrag(pillPoint, hitRects))
        return false;
    m_pressing = true;
    m_dragging = false;
    m_startMouse = mouse;
    m_startCenter = panelCenter;
    return true;
}

std::optional<QPointF> PillDrag::move(QPointF mouse)
{
    if (!m_pressing)
        return std::nullopt;
    const QPointF delta = mouse - m_startMouse;
    // Once past the threshold the drag stays on, even if the mouse comes back to where it was
    // pressed.
    if (!m_dragging && std::hypot(delta.x(), delta.y()) > PillGeometry::dragThreshold)
        m_dragging = true;
    if (!m_dragging)
        return std::nullopt;
    // Counted from the press, not from the last move, so clamping adds up no error and the pill
    // meets the pointer again when it returns from the edge.
    return m_startCenter + delta;
}

bool PillDrag::release()
{
    const bool ended = m_dragging;
    m_pressing = false;
    m_dragging = false;
    return ended;
}

}  // namespace corvane
