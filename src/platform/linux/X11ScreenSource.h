#pragma once

#include "platform/ScreenSource.h"

#include <memory>

struct _XDisplay;

namespace corvane {

class X11WindowList;

// ScreenSource over Xlib on its own connection, which lives as long as the source: the automatic
// redirection of top-level windows it asks for at start lasts only while the connection is open.
// Root grabs go through XShm where the server offers it. Other programs' windows may vanish while
// we read them: every request about one runs under an error trap, so a gone window becomes a
// missing entry or a null image, never Xlib's default exit.
class X11ScreenSource final : public ScreenSource {
public:
    X11ScreenSource();
    ~X11ScreenSource() override;
    X11ScreenSource(const X11ScreenSource&) = delete;
    X11ScreenSource& operator=(const X11ScreenSource&) = delete;

    [[nodiscard]] bool isAvailable() const override { return m_display != nullptr; }
    [[nodiscard]] QList<ScreenDisplay> displays() const override;
    [[nodiscard]] QList<ScreenWindow> windows() const override;
    [[nodiscard]] QPoint pointer() const override;
    [[nodiscard]] std::optional<std::uint32_t> frontWindow() const override;
    [[nodiscard]] QImage grabDisplay(std::uint32_t displayID, const QRect& pixels,
                                     const QList<std::uint64_t>& leaveOut) const override;
    [[nodiscard]] QImage grabWindow(std::uint32_t windowID, const QSize& size) const override;
    // _NET_WM_ICON nearest 32 pixels, else the theme's icon named after the lower-cased WM_CLASS.
    [[nodiscard]] QImage windowIcon(std::uint32_t windowID) const override;
    [[nodiscard]] QHash<std::uint32_t, QImage> windowIcons(const QList<std::uint32_t>& windowIDs) const override;

    // Whether own windows can be left out of display grabs.
    [[nodiscard]] bool hasComposite() const { return m_composite; }

private:
    [[nodiscard]] QImage grabRoot(const QRect& rect) const;
    void paintOver(QImage& image, const QRect& rect, const QList<std::uint64_t>& leaveOut) const;

    _XDisplay* m_display = nullptr;
    std::unique_ptr<X11WindowList> m_windows;  // the window list's own connection
    bool m_composite = false;
    bool m_shm = false;
};

}  // namespace corvane
