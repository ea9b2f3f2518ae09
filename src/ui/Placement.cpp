#include "ui/Placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace corvane {

QPointF originOnScreen(QPointF origin, QSizeF size, qreal margin, qreal overhang, const PlacementScreens& screens)
{
    std::optional<qsizetype> chosen;
    for (qsizetype i = 0; i < screens.screens.size(); ++i) {
        const QRectF& frame = screens.screens.at(i).frame;
        // Half-open, like a pixel test: the pointer on a shared edge belongs to the screen it enters.
        if (screens.pointer.x() >= frame.left() && screens.pointer.x() < frame.right()
            && screens.pointer.y() >= frame.top() && screens.pointer.y() < frame.bottom()) {
            chosen = i;
            break;
        }
    }
    const auto valid = [&](std::optional<qsizetype> index) {
        return index && *index >= 0 && *index < screens.screens.size();
    };
    if (!chosen && valid(screens.windowScreen))
        chosen = screens.windowScreen;
    if (!chosen && valid(screens.primaryScreen))
        chosen = screens.primaryScreen;
    if (!chosen)
        return origin;

    const QRectF area = screens.screens.at(*chosen).visibleFrame.adjusted(margin, margin, -margin, -margin);
    // Each axis: first the far bound, then the near one, so the near one wins when the window is
    // larger than the area (the right edge horizontally, following the rule; the top edge
    // vertically, where the rule keeps the window's top in view).
    qreal x = std::max(origin.x(), area.left());
    x = std::min(x, area.right() - size.width());
    qreal y = std::min(origin.y(), area.bottom() - size.height() + overhang);
    y = std::max(y, area.top() - overhang);
    return {x, y};
}

PlacementScreens placementScreens(const QWidget* window)
{
    PlacementScreens placement;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all)
        placement.screens.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    placement.pointer = QCursor::pos();
    if (window && window->screen())
        placement.windowScreen = all.indexOf(window->screen());
    if (QScreen* primary = QGuiApplication::primaryScreen())
        placement.primaryScreen = all.indexOf(primary);
    return placement;
}

QPointF originOnScreen(const QWidget* window, QPointF origin, qreal margin, qreal overhang)
{
    const QSizeF size = window ? QSizeF(window->frameGeometry().size()) : QSizeF();
    return originOnScreen(origin, size, margin, overhang, placementScreens(window));
}

}  // namespace corvane
