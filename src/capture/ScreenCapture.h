#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace corvane {

class ScreenSource;
struct ScreenDisplay;
struct ScreenWindow;

enum class ScreenCaptureError {
    NoPermission,
    NoFocusedWindow,      // declared; nothing raises it
    WindowNotShareable,
    DisplayNotFound,
    CaptureFailed,        // the grab itself gave no image
};
[[nodiscard]] QString description(ScreenCaptureError error);

struct ScreenImage {
    QImage image;
};

// What one thumbnail shows: a whole display or one window.
struct ThumbnailSource {
    enum class Kind { Display, Window };
    Kind kind = Kind::Display;
    std::uint32_t id = 0;
};

struct WindowImage {
    QImage image;
    double pointWidth = 0;  // the window's width in points: the PNG's resolution comes from it
};

// What was on screen at one voice invocation. Nothing produces one yet.
struct ScreenSnapshot {
    QImage image;
    std::optional<QString> appName;
    std::optional<QString> bundleID;
    std::optional<QString> windowTitle;
    QString text;
    std::uint64_t capturedAt = 0;
    std::uint64_t textAt = 0;
};

template <typename T>
using CaptureResult = std::variant<T, ScreenCaptureError>;

// Still images of displays and windows, sized in pixels from the points they cover. Windows of this
// process are left out of display images except the visible main windows (ScreenSharePrivacy).
// Main thread only; the grabs are quick enough to make in place (see the capture benchmark).
class ScreenCapture {
public:
    explicit ScreenCapture(ScreenSource& source) : m_source(source) {}

    // `rect` in points of the display, origin at its top left; none for the whole display. The
    // pixel size is the point size times the display's scale, each rounded half away from zero.
    [[nodiscard]] CaptureResult<QImage> displayImage(std::uint32_t displayID, std::optional<QRectF> rect) const;
    // The window's own content; its pixel size is the point size times the scale, cut toward zero.
    [[nodiscard]] CaptureResult<WindowImage> windowImage(std::uint32_t windowID) const;
    // At most maxWidth pixels wide, never enlarged; a target that is gone or fails is left out.
    [[nodiscard]] QHash<QString, ScreenImage> thumbnails(const QHash<QString, ThumbnailSource>& sources,
                                                         double maxWidth) const;
    // The same against windows and displays listed already: a grab made in several batches lists them once.
    [[nodiscard]] QHash<QString, ScreenImage> thumbnails(const QHash<QString, ThumbnailSource>& sources,
                                                         double maxWidth, const QList<ScreenWindow>& windows,
                                                         const QList<ScreenDisplay>& displays) const;

    // The X windows of this process that are visible, except those in `kept`.
    [[nodiscard]] static QList<std::uint64_t> ownWindowsExcept(const QList<std::uint32_t>& kept);

private:
    ScreenSource& m_source;
};

}  // namespace corvane
