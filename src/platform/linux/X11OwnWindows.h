#pragma once

#include <QList>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <functional>

struct _XDisplay;

namespace corvane {
class X11RootBackground;
}

namespace corvane::X11OwnWindows {

// Asks that every top-level window keep its content off-screen (Composite's automatic redirection), for
// as long as the connection stays open, so that what lies under a window of ours can be read from the
// windows beneath it. False where the server cannot.
bool redirectTopLevels(_XDisplay* display, const std::function<bool()>& failed);

// Takes windows of ours out of a picture of the root, as if they were not mapped: where one of them is
// shown, by its frame under a window manager and cut to its shape, the windows beneath it are painted in
// from their own content, and where none lies, the desktop's background (black where it can't be read):
// from `background`, which a recording keeps from one picture to the next, else read for this call alone.
// A window whose shape frames an area leaves the area alone. Without redirection the covered part is
// painted black instead, since the screen under it can't be read. `pixels` are the 32-bit pixels (blue
// first) of the root rectangle `rect`. `failed` tells, and clears, whether a request since its last call
// failed (each request here waits for its answer).
// coveredBefore: what ownWindowsOver gave just before the picture was read, so that a window of ours
// hidden since is taken out too.
void paintOut(_XDisplay* display, std::uint8_t* pixels, int stride, const QRect& rect,
              const QList<std::uint64_t>& leaveOut, bool redirected, const std::function<bool()>& failed,
              const QRegion& coveredBefore = {}, X11RootBackground* background = nullptr);

// What windows of ours cover of the root rectangle rect now, each by its frame and cut to its shape.
QRegion ownWindowsOver(_XDisplay* display, const QRect& rect, const QList<std::uint64_t>& leaveOut,
                       const std::function<bool()>& failed);

}  // namespace corvane::X11OwnWindows
