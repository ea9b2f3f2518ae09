#pragma once

#include <QPoint>
#include <QRect>

#include <optional>

class QWidget;

namespace corvane {

// Where the display server has a top-level window's outer frame (the window manager's frame around it,
// title strip and borders included, or the window itself where nothing frames it), in screen
// coordinates; none outside X11 or before the window exists there. Qt's own idea of the place can be
// wrong: a window the window manager frames anew (made frameless while shown) can be read by Qt while
// its new frame is still on its way, and nothing tells Qt the place it lands on.
[[nodiscard]] std::optional<QPoint> serverFrameOf(const QWidget& window);

// Asks the window manager to take a shown top-level window out of the maximised state, then to put its
// outer frame's corner at `frame`'s top left and give the window itself `frame`'s size, in requests it
// handles in that order after those sent before. False outside X11, where nothing was asked.
bool restoreFrameTo(const QWidget& window, const QRect& frame);

}  // namespace corvane
