#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

class QWidget;

namespace corvane {

// What the placement rule needs to know of the screens, in Qt's top-left coordinates.
struct PlacementScreens {
    struct Screen {
        QRectF frame;
        QRectF visibleFrame;  // without panels and docks
    };
    QList<Screen> screens;
    QPointF pointer;
    std::optional<qsizetype> windowScreen;   // index into screens
    std::optional<qsizetype> primaryScreen;  // index into screens
};

// The top-left corner nearest to `origin` that keeps a window of `size` on the screen under the
// pointer (else the window's screen, else the primary one), `margin` inside its visible frame. It
// may stick out by `overhang` above and below, never sideways; where the area is too small, the
// right edge and the top edge stay in view. With no screen at all, `origin` comes back unchanged.
[[nodiscard]] QPointF originOnScreen(QPointF origin, QSizeF size, qreal margin, qreal overhang,
                                     const PlacementScreens& screens);

// The real screens and pointer, with `window`'s screen when it has one.
[[nodiscard]] PlacementScreens placementScreens(const QWidget* window = nullptr);

// The same over the real screens and pointer, for `window`'s current size. It only computes: the
// caller moves the window.
[[nodiscard]] QPointF originOnScreen(const QWidget* window, QPointF origin, qreal margin, qreal overhang);

}  // namespace corvane
