/*
 * Places panels by arithmetic on the screens and pointer passed in; currentScreens supplies the
 * real ones. presentOrigin first picks a screen through screenUnderPointer and gives no origin
 * when there is none. PanelMover holds the only state, a drag's starting point, kept between calls
 * until the drag ends.
 */
#include "recording/panels/PanelGeometry.h"


namespace corvane {

namespace PanelGeometry {

std::optional<qsizetype> screenUnderPointer(const PlacementScreens& screens)
{
    for (qsizetype i = 0; i < screens.screens.size(); ++i) {
        const QRectF& frame = screens.screens.at(i).frame;
        // Right and bottom edges are left out: with screens spanning 0–1920 and 1920–3840, x =
        // 1920 belongs to the second only.
        if (screens.pointer.x() >= frame.left() && screens.pointer.x() < frame.right()
            && screens.pointer.y() >= frame.top() && screens.pointer.y() < frame.bottom())
            return i;
    }
    if (screens.primaryScreen && *screens.primaryScreen >= 0 && *screens.primaryScreen < screens.screens.size())
        return screens.primaryScreen;
    return std::nullopt;
}

std::optional<QPointF> presentOrigin(QSizeF size, std::optional<qreal> bottom, std::optional<qreal> top,
                                     qreal overhang, const PlacementScreens& screens)
{
    const std::optional<qsizetype> index = screenUnderPointer(screens);
    if (!index)
        return std::nullopt;
    const QRectF visible = screens.screens.at(*index).visibleFrame;
    // `top` wins; the overhang lowers the window either way.
    const qreal y = top ? visible.top() + *top : visible.bottom() - bottom.value_or(0) - size.height();
    return QPointF(visible.center().x() - size.width() * 0.5, y + overhang);
}

QPointF centredOrigin(QSizeF size, const QRectF& frame)
{
    return {frame.center().x() - size.width() * 0.5, frame.center().y() - size.height() * 0.5};
}

qreal popoverLeft(qreal centre, qreal popoverWidth, qreal stackWidth)
{
    // The right limit comes last and may push x below zero: with both widths 440 and centre 220, x
    // goes 0, 8, then -8.
    qreal x = centre - popoverWidth * 0.5;
    if (x <= popoverMargin)
        x = popoverMargin;
    if (stackWidth - popoverWidth - popoverMargin < x)
        x = stackWidth - popoverWidth - popoverMargin;
    return x;
}

bool popoverOpensAbove(const std::optional<QRectF>& visibleFrame, qreal windowTop)
{
    if (!visibleFrame)
        return true;
    // Both constants being 420, the test comes down to windowTop >= the visible frame's top.
    const qreal barAreaTop = windowTop + toolbarOverhang;
    return barAreaTop - visibleFrame->top() >= popoverRoom;
}

PlacementScreens currentScreens(const QWidget* window)
{
    return placementScreens(window);
}

}  // namespace PanelGeometry

QPointF PanelMover::drag(bool ended, QPointF pointer, QPointF origin, QSizeF size, const PlacementScreens& screens)
{
    const std::pair<QPointF, QPointF> start = m_start.value_or(std::pair{pointer, origin});
    if (ended)
        m_start.reset();
    else
        m_start = start;
    // Measured from the drag's start, not from the last position, so a clamped move does not shift
    // the ones after it.
    const QPointF moved = pointer + start.second - start.first;
    return originOnScreen(moved, size, PanelGeometry::moverMargin, m_overhang, screens);
}

}  // namespace corvane
