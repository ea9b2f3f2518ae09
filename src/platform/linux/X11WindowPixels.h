#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>

struct _XDisplay;

namespace corvane::X11WindowPixels {

// Where a window's own pixels can be read whole, wherever it stands: the off-screen pixmap of its
// top-level (Composite keeps one while top-levels are redirected) and the window's place in it. A plain
// read of a window asks that all of it be on screen, so one partly beyond an edge can't be read so.
struct Backing {
    unsigned long pixmap = 0;  // named for this read: the caller frees it
    QPoint offset;             // the window's top-left corner in the pixmap
};

// None where the top-level is not redirected or the window is gone. `failed` tells, and clears, whether
// a request since its last call failed; nothing of this call's errors is left for the next request.
[[nodiscard]] std::optional<Backing> backingOf(_XDisplay* display, unsigned long window,
                                               const std::function<bool()>& failed);
// Frees a pixmap of backingOf() and takes its errors, if any, with it.
void release(_XDisplay* display, const Backing& backing, const std::function<bool()>& failed);

// The part of the window that lies on the root's screen, read from the window itself into `pixels` (32
// bits a pixel, blue first, the window's size); the rest is left as it is. False when the window could
// not be read at all. `place` is the window's rectangle in the root.
bool readOnScreenPart(_XDisplay* display, unsigned long window, const QRect& place, std::uint8_t* pixels, int stride,
                      const std::function<bool()>& failed);

}  // namespace corvane::X11WindowPixels
