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

// Asks the window manager to put a shown top-level window's outer frame corner at `frame`'s top left
// and give the window itself `frame`'s size, in one request it handles after those sent before (a
// change of the maximised state among them). False outside X11, where nothing was asked.
bool moveFrameTo(const QWidget& window, const QRect& frame);

}  // namespace corvane
