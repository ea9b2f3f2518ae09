#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

// One attached display. Points are Qt's device-independent pixels; the display's pixels start at
// `frame.topLeft()` in the X root (Qt keeps a scaled screen's origin unscaled) and span
// `frame.size() * scale`.
struct ScreenDisplay {
    std::uint32_t id = 0;  // the X atom of the RandR monitor name (QScreen::name())
    QString name;          // QScreen::name(): how the overlays find their QScreen
    QRect frame;           // global, in points
    double scale = 1.0;    // pixels per point
    bool isMain = false;   // Qt's primary screen

    // The display's pixel rectangle in the X root.
    [[nodiscard]] QRect pixelFrame() const
    {
        return {frame.topLeft(), QSize(qRound(frame.width() * scale), qRound(frame.height() * scale))};
    }
};

// One on-screen top-level window as the window list reports it. Fields the list could not read are
// missing; the consumers decide what a missing field means.
struct ScreenWindow {
    std::optional<std::uint32_t> id;   // the client window's XID
    std::optional<std::int32_t> pid;   // _NET_WM_PID
    std::optional<int> layer;          // 0 for normal and dialog windows, 1 for every other type and pop-up
    std::optional<double> alpha;       // _NET_WM_WINDOW_OPACITY as 0…1, missing when unset
    std::optional<QRectF> bounds;      // global, in points, frame decorations excluded
    QString owner;                     // WM_CLASS class, else /proc/<pid>/comm; bounded
    QString title;                     // _NET_WM_NAME, else WM_NAME; bounded
};

// Still images of the screen, the window list and the pointer. The screenshot controller, its pickers
// and the recorders take everything they know about the screen from here, so tests swap in a fake.
// Main thread only.
//
// Own windows left out: `leaveOut` lists X windows of this process (QWidget::winId()). In a display
// grab each of them (with its frame, under a window manager) is painted over with what lies beneath
// it, so the image shows the desktop as if they were not mapped. This needs top-level windows to be
// redirected (Composite); where the server lacks it they stay in, and the layer logs that once.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // False where the screen can't be read at all (no X display, a pure Wayland session).
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // In Qt's screen order.
    [[nodiscard]] virtual QList<ScreenDisplay> displays() const = 0;
    // Visible windows, front to back. Empty when the list can't be read.
    [[nodiscard]] virtual QList<ScreenWindow> windows() const = 0;
    // The pointer, global, in points.
    [[nodiscard]] virtual QPoint pointer() const = 0;
    // The window in front, ours included: the one the window manager made active, else the one with the
    // keyboard focus, as the window list names it (`ScreenWindow::id`). None when neither is known.
    [[nodiscard]] virtual std::optional<std::uint32_t> frontWindow() const { return std::nullopt; }

    // `pixels` is in the display's own pixels (origin at its top-left) and is clipped to the display.
    // Null when the display is gone or the grab failed.
    [[nodiscard]] virtual QImage grabDisplay(std::uint32_t displayID, const QRect& pixels,
                                             const QList<std::uint64_t>& leaveOut) const = 0;
    // The window's own content (without its frame), also where another window covers it, scaled to
    // `size` when that differs from its pixel size. Null when the window is gone.
    [[nodiscard]] virtual QImage grabWindow(std::uint32_t windowID, const QSize& size) const = 0;
    // The icon of the window's application, about 32 pixels; null when none is known.
    [[nodiscard]] virtual QImage windowIcon(std::uint32_t windowID) const
    {
        (void)windowID;
        return {};
    }
    // The icons of many windows at once (a list of rows), by window; windows without one are left out.
    [[nodiscard]] virtual QHash<std::uint32_t, QImage> windowIcons(const QList<std::uint32_t>& windowIDs) const
    {
        QHash<std::uint32_t, QImage> icons;
        for (const std::uint32_t id : windowIDs) {
            if (QImage icon = windowIcon(id); !icon.isNull())
                icons.insert(id, icon);
        }
        return icons;
    }
};

// The X11 source over the DISPLAY of this process; isAvailable() is false without one.
[[nodiscard]] std::unique_ptr<ScreenSource> makeScreenSource();

}  // namespace corvane
