/*
 * Takes still pictures of displays and windows, at full size or as thumbnails. A request looks its
 * target up by id in the source's lists, turns the target's size into pixels with the display
 * scale and asks the source for the image. Display pictures also carry a list of the app's own
 * windows to leave out. The single-image calls answer a failure with an error code, while the
 * thumbnail calls just leave the failed entry out of the result.
 */
#include "capture/ScreenCapture.h"

#include "platform/ScreenSharePrivacy.h"
#include "platform/ScreenSource.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

std::optional<ScreenDisplay> findDisplay(const QList<ScreenDisplay>& displays, std::uint32_t id)
{
    for (const ScreenDisplay& display : displays) {
        if (display.id == id)
            return display;
    }
    return std::nullopt;
}

// A window without an id never matches, whatever id is asked for.
std::optional<ScreenWindow> findWindow(const QList<ScreenWindow>& windows, std::uint32_t id)
{
    for (const ScreenWindow& window : windows) {
        if (window.id && *window.id == id)
            return window;
    }
    return std::nullopt;
}

// The scale of the display under the window's centre; the main display's when none is.
double scaleFor(const QList<ScreenDisplay>& displays, const QRectF& bounds)
{
    for (const ScreenDisplay& display : displays) {
        if (QRectF(display.frame).contains(bounds.center()))
            return display.scale;
    }
    for (const ScreenDisplay& display : displays) {
        if (display.isMain)
            return display.scale;
    }
    // Reached when no display holds the centre and none is marked as main: the first one decides,
    // and 1.0 stands in for an empty list.
    return displays.isEmpty() ? 1.0 : displays.first().scale;
}

}  // namespace

QString description(ScreenCaptureError error)
{
    switch (error) {
    case ScreenCaptureError::NoPermission: return u"noPermission"_s;
    case ScreenCaptureError::NoFocusedWindow: return u"noFocusedWindow"_s;
    case ScreenCaptureError::WindowNotShareable: return u"windowNotShareable"_s;
    case ScreenCaptureError::DisplayNotFound: return u"displayNotFound"_s;
    case ScreenCaptureError::CaptureFailed: return u"captureFailed"_s;
    }
    // Reached just by a value outside the enumeration. With no default case above, a compiler can
    // warn when a new error lacks its text.
    return {};
}

// Walks the application's widgets, so it belongs on the GUI thread.
QList<std::uint64_t> ScreenCapture::ownWindowsExcept(const QList<std::uint32_t>& kept)
{
    QList<std::uint64_t> ids;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        // internalWinId() is 0 for a widget without a native window and, unlike winId(), doesn't
        // create one.
        if (!widget->isWindow() || !widget->isVisible() || !widget->internalWinId())
            continue;
        // Only what the privacy rule keeps out of captures; the camera bubble, say, stays in.
        if (ScreenSharePrivacy::sharingType(widget) != ScreenSharePrivacy::SharingType::None)
            continue;
        const auto id = std::uint64_t(widget->internalWinId());
        // The kept ids have 32 bits, so the comparison uses the low half, while the result carries
        // the full id.
        if (!kept.contains(std::uint32_t(id)))
            ids.append(id);
    }
    return ids;
}

CaptureResult<QImage> ScreenCapture::displayImage(std::uint32_t displayID, std::optional<QRectF> rect) const
{
    // Passed on as the windows to keep, so the main windows stay in the picture even when their
    // sharing type is None.
    const QList<std::uint32_t> mainWindows = ScreenSharePrivacy::mainWindowIDs();
    if (!m_source.isAvailable())
        return ScreenCaptureError::NoPermission;
    const std::optional<ScreenDisplay> display = findDisplay(m_source.displays(), displayID);
    if (!display)
        return ScreenCaptureError::DisplayNotFound;
    // The rectangle is in the display's unscaled units and counts from its own top left corner,
    // hence the origin at (0, 0) instead of the frame's position. At a scale of 1.5, an x of 10
    // becomes pixel 15 and a width of 101 becomes 152.
    const QRectF source = rect.value_or(QRectF(QPointF(0, 0), QSizeF(display->frame.size())));
    // std::round takes halves away from zero.
    const QRect pixels(int(std::round(source.x() * display->scale)), int(std::round(source.y() * display->scale)),
                       int(std::round(source.width() * display->scale)),
                       int(std::round(source.height() * display->scale)));
    QImage image = m_source.grabDisplay(displayID, pixels, ownWindowsExcept(mainWindows));
    if (image.isNull())
        return ScreenCaptureError::CaptureFailed;
    return image;
}

CaptureResult<WindowImage> ScreenCapture::windowImage(std::uint32_t windowID) const
{
    if (!m_source.isAvailable())
        return ScreenCaptureError::NoPermission;
    const std::optional<ScreenWindow> window = findWindow(m_source.windows(), windowID);
    if (!window || !window->bounds)
        return ScreenCaptureError::WindowNotShareable;
    const double scale = scaleFor(m_source.displays(), *window->bounds);
    // Fractions are cut off here, not rounded as for displays: 333.5 wide at a scale of 1.5 gives
    // 500.25, so 500 pixels.
    const QSize size(int(std::trunc(window->bounds->width() * scale)),
                     int(std::trunc(window->bounds->height() * scale)));
    QImage image = m_source.grabWindow(windowID, size);
    if (image.isNull())
        return ScreenCaptureError::CaptureFailed;
    // The width goes along unscaled, in the units of the window's bounds and not in pixels.
    return WindowImage{std::move(image), window->bounds->width()};
}

QHash<QString, ScreenImage> ScreenCapture::thumbnails(const QHash<QString, ThumbnailSource>& sources,
                                                      double maxWidth) const
{
    if (sources.isEmpty() || !m_source.isAvailable())
        return {};
    // The window list is fetched just when a source needs it; the displays are needed either way,
    // as windows take their scale from them.
    const bool anyWindow = std::any_of(sources.cbegin(), sources.cend(), [](const ThumbnailSource& source) {
        return source.kind == ThumbnailSource::Kind::Window;
    });
    return thumbnails(sources, maxWidth, anyWindow ? m_source.windows() : QList<ScreenWindow>(), m_source.displays());
}

QHash<QString, ScreenImage> ScreenCapture::thumbnails(const QHash<QString, ThumbnailSource>& sources, double maxWidth,
                                                      const QList<ScreenWindow>& windows,
                                                      const QList<ScreenDisplay>& displays) const
{
    QHash<QString, ScreenImage> result;
    if (sources.isEmpty() || !m_source.isAvailable())
        return result;
    // Nothing is kept here, so unlike in displayImage() the main windows are left out as well when
    // their sharing type is None. One list serves all the thumbnails.
    const QList<std::uint64_t> own = ownWindowsExcept({});
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        QSizeF content;
        double scale = 1.0;
        // Stays empty for a window, which later selects the kind of grab.
        std::optional<ScreenDisplay> display;
        if (it->kind == ThumbnailSource::Kind::Window) {
            const std::optional<ScreenWindow> window = findWindow(windows, it->id);
            if (!window || !window->bounds)
                continue;
            content = window->bounds->size();
            scale = scaleFor(displays, *window->bounds);
        } else {
            display = findDisplay(displays, it->id);
            if (!display)
                continue;
            content = QSizeF(display->frame.size());
            scale = display->scale;
        }
        if (content.width() <= 0 || content.height() <= 0)
            continue;
        // Content is shrunk to maxWidth but never enlarged: 1440 × 900 at a scale of 2 with a
        // limit of 320 gives 320 × 200, while a window 100 pixels wide stays at 100. The check
        // above keeps the division from meeting a zero width.
        const double width = std::min(content.width() * scale, maxWidth);
        const double height = content.height() * width / content.width();
        const QSize size(int(std::trunc(width)), int(std::trunc(height)));
        // Very flat content can lose its whole height: 2000 × 5 at a width of 320 comes to 0.8,
        // cut to 0.
        if (size.isEmpty())
            continue;
        // A display is grabbed whole, without a target size, and shrunk below; a window grab is
        // given the final size.
        QImage image = display ? m_source.grabDisplay(it->id, display->pixelFrame().translated(-display->frame.topLeft()),
                                                      own)
                               : m_source.grabWindow(it->id, size);
        if (image.isNull())
            continue;
        // The proportions are already worked into the size, so ignoring them here makes the image
        // match it exactly.
        if (image.size() != size)
            image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        result.insert(it.key(), ScreenImage{std::move(image)});
    }
    return result;
}

}  // namespace corvane
