#pragma once

#include "invocation/PillHitRect.h"
#include "invocation/PillRoom.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <optional>

namespace corvane {

class Defaults;

// Where the pill was left, relative to a screen's visible area: x from the left edge as a fraction
// of the width, y from the BOTTOM edge as a fraction of the height (the stored form other computers
// of the account share). A negative y means the home spot.
struct PillPosition {
    static inline const QString key = QStringLiteral("pillCenter");

    double x = 0.5;
    double y = -1.0;

    // `{"x":…,"y":…}`; nothing when a member is missing, not a number or not finite.
    [[nodiscard]] static std::optional<PillPosition> decode(const QByteArray& data);
    [[nodiscard]] QByteArray encode() const;
    // The saved position, or the home spot when there is none or it can't be read.
    [[nodiscard]] static PillPosition load(const Defaults& defaults);
    // Stores nothing for values that can't be written as JSON numbers.
    void save(Defaults& defaults) const;

    friend bool operator==(const PillPosition&, const PillPosition&) = default;
};

// The panel's geometry rules, in Qt's screen coordinates (top-left origin, y downwards). The one
// place where the bottom-up stored fractions meet them is PillPosition's conversions below.
namespace PillGeometry {
inline constexpr double panelWidth = 520;
inline constexpr double panelHeight = 220;
inline constexpr double screenMargin = 8;
inline constexpr double halfWidth = 124;
inline constexpr double halfHeight = 22;
inline constexpr double toastBelowThreshold = 80;
inline constexpr double dragThreshold = 3;
inline constexpr double controlMargin = 2;
inline constexpr double snapDistance = 36;

struct Placement {
    QPointF center;
    bool toastBelow = false;
    PillRoom room;
};

// The bottom centre, its centre 30 above the visible area's bottom.
[[nodiscard]] QPointF homeSpot(const QRectF& visibleFrame);
// The centre a saved position asks for on this screen, before clamping.
[[nodiscard]] QPointF centerFor(const PillPosition& position, const QRectF& visibleFrame);
// The saved form of a centre on this screen.
[[nodiscard]] PillPosition positionOf(QPointF center, const QRectF& visibleFrame);
// Clamps a centre 132 inside the sides and 30 inside the top and bottom (on a frame too small for
// both, the right and the top bound win) and measures what the views need.
[[nodiscard]] Placement place(QPointF center, const QRectF& visibleFrame);
// Where a dropped pill goes: the home spot when within 36 of it on both axes, else where it was
// dropped (place() clamps it).
[[nodiscard]] QPointF dropTarget(QPointF center, const QRectF& visibleFrame);
// Whether a press at a point of the pill's space may start a drag: not on a control (grown by 2),
// only on a surface; never when nothing has been published yet.
[[nodiscard]] bool startsDrag(QPointF point, const QList<PillHitRect>& hitRects);
}  // namespace PillGeometry

// The press, drag and release rule of the panel, apart from any window: it says what the panel
// does with each left-button event.
class PillDrag {
public:
    // A press: true when it starts a possible drag (the panel keeps it from the views).
    bool press(QPointF pillPoint, const QList<PillHitRect>& hitRects, QPointF mouse, QPointF panelCenter);
    // A move while pressed: the new centre once the mouse has gone more than 3 from the press.
    [[nodiscard]] std::optional<QPointF> move(QPointF mouse);
    // The release: true when a drag ended (the panel snaps and saves).
    bool release();
    [[nodiscard]] bool isPressing() const { return m_pressing; }
    [[nodiscard]] bool isDragging() const { return m_dragging; }

private:
    QPointF m_startMouse;
    QPointF m_startCenter;
    bool m_pressing = false;
    bool m_dragging = false;
};

}  // namespace corvane
