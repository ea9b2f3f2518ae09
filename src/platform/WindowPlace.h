#pragma once

#include <QPoint>

#include <optional>

class QWidget;

namespace corvane {

// Where the display server has a top-level window's outer frame (the window manager's frame around it,
// title strip and borders included, or the window itself where nothing frames it), in screen
// coordinates; none outside X11 or before the window exists there. Qt's own idea of the place can be
// wrong: a window the window manager frames anew (made frameless while shown) can be read by Qt while
// its new frame is still on its way, and nothing tells Qt the place it lands on.
[[nodiscard]] std::optional<QPoint> serverFrameOf(const QWidget& window);

}  // namespace corvane
