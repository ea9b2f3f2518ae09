#pragma once

#include "ui/Placement.h"

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <utility>

class QWidget;

namespace corvane {

// Where the recording panels go, in Qt's top-left space over the screens the placement rule sees.
namespace PanelGeometry {

inline constexpr qreal toolbarBottom = 78;
inline constexpr qreal toolbarOverhang = 420;
inline constexpr qreal controlsTop = 8;
inline constexpr qreal moverMargin = 8;
inline constexpr qreal dragDistance = 3;

// The first screen whose frame holds the pointer, else the primary one; none without either.
[[nodiscard]] std::optional<qsizetype> screenUnderPointer(const PlacementScreens& screens);

// The origin of a panel of `size` shown centred on the screen under the pointer, `bottom` above the
// bottom of its visible frame or, when `top` is given, `top` below its top; lowered by `overhang`.
// None without a screen: the panel is then resized but neither moved nor shown.
[[nodiscard]] std::optional<QPointF> presentOrigin(QSizeF size, std::optional<qreal> bottom, std::optional<qreal> top,
                                                   qreal overhang, const PlacementScreens& screens);

// Centred on a screen's full frame, menu bar and panels included.
[[nodiscard]] QPointF centredOrigin(QSizeF size, const QRectF& frame);

// The toolbar's popover: its left edge, centred on `centre` but 8 inside the stack's sides (the right
// one winning), and whether it opens above the bar: when the window's screen (its visible frame) leaves
// at least 420 above the bar area, or when the window has no screen.
inline constexpr qreal popoverMargin = 8;
inline constexpr qreal popoverRoom = 420;
inline constexpr qreal popoverInitialWidth = 440;
[[nodiscard]] qreal popoverLeft(qreal centre, qreal popoverWidth, qreal stackWidth);
[[nodiscard]] bool popoverOpensAbove(const std::optional<QRectF>& visibleFrame, qreal windowTop);

// The real screens and pointer, with `window`'s screen when it has one.
[[nodiscard]] PlacementScreens currentScreens(const QWidget* window = nullptr);

}  // namespace PanelGeometry

// Moves a panel with the pointer while its content is dragged: the pointer and the window's origin
// are remembered at the first move of a drag, and each later move keeps their distance, clamped to
// the screen under the pointer `moverMargin` inside its visible frame, sticking out by `overhang`
// above and below.
class PanelMover {
public:
    explicit PanelMover(qreal overhang = 0) : m_overhang(overhang) {}

    // The window's next origin; the final call (ended) still moves, then forgets the start.
    [[nodiscard]] QPointF drag(bool ended, QPointF pointer, QPointF origin, QSizeF size,
                               const PlacementScreens& screens);
    [[nodiscard]] bool isDragging() const { return m_start.has_value(); }
    [[nodiscard]] qreal overhang() const { return m_overhang; }

private:
    qreal m_overhang;
    std::optional<std::pair<QPointF, QPointF>> m_start;  // pointer, origin
};

}  // namespace corvane
