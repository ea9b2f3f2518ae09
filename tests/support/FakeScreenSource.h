/*
 * Answers screen queries from public fields that a test fills in, so no real screen is read. Both
 * grab methods first log their arguments, then look the identifier up in the matching list and
 * either paint an image or return an empty one. The logs are mutable because the grabs are const
 * overrides. Setting failGrabs makes both of them come back empty while the lists stay as they
 * are.
 */
#pragma once

#include "platform/ScreenSource.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace corvane::test {

// A screen made of plain values: displays, a window list, a pointer. Display images are painted
// so that every pixel tells its own position (red = x mod 256, green = y mod 256, blue = the
// display's index), which lets a test check what part of which display it got.
class FakeScreenSource final : public ScreenSource {
public:
    bool available = true;
    bool failGrabs = false;
    QList<ScreenDisplay> displayList;
    QList<ScreenWindow> windowList;
    QPoint pointerAt;
    std::optional<std::uint32_t> front;  // frontWindow()
    QHash<std::uint32_t, QImage> icons;  // windowIcon() by window

    struct DisplayGrab {
        std::uint32_t displayID;
        QRect pixels;
        QList<std::uint64_t> leaveOut;
    };
    mutable QList<DisplayGrab> displayGrabs;
    mutable QList<QPair<std::uint32_t, QSize>> windowGrabs;

    // One display per Qt screen, identifiers 100, 101, …
    static QList<ScreenDisplay> fromQtScreens()
    {
        QList<ScreenDisplay> list;
        std::uint32_t id = 100;
        for (const QScreen* screen : QGuiApplication::screens()) {
            list.append({id++, screen->name(), screen->geometry(), screen->devicePixelRatio(),
                         screen == QGuiApplication::primaryScreen()});
        }
        return list;
    }

    [[nodiscard]] bool isAvailable() const override { return available; }
    [[nodiscard]] QList<ScreenDisplay> displays() const override { return displayList; }
    [[nodiscard]] QList<ScreenWindow> windows() const override { return windowList; }
    [[nodiscard]] QPoint pointer() const override { return pointerAt; }
    [[nodiscard]] std::optional<std::uint32_t> frontWindow() const override { return front; }

    [[nodiscard]] QImage grabDisplay(std::uint32_t displayID, const QRect& pixels,
                                     const QList<std::uint64_t>& leaveOut) const override
    {
        // Logged before any check, so a grab that fails is recorded too, with the rectangle as
        // asked for and not as clipped below.
        displayGrabs.append({displayID, pixels, leaveOut});
        const auto found = std::find_if(displayList.cbegin(), displayList.cend(),
                                        [displayID](const ScreenDisplay& d) { return d.id == displayID; });
        if (failGrabs || found == displayList.cend())
            return {};
        const QRect whole(QPoint(0, 0), found->pixelFrame().size());
        // A request that reaches past the edge gives a smaller image: on a display 1920 pixels
        // wide, x = 1900 with width 100 yields 20 columns.
        const QRect rect = pixels.intersected(whole);
        if (rect.isEmpty())
            return {};
        // The place in displayList, not the identifier. Times 60 it becomes the blue value, so the
        // display at index 2 paints blue 120.
        const int index = int(found - displayList.cbegin());
        QImage image(rect.size(), QImage::Format_RGB32);
        // Colours follow the position on the display, not in the image: a grab that starts at x =
        // 300 has red 300 mod 256 = 44 in its first column.
        for (int y = 0; y < rect.height(); ++y) {
            for (int x = 0; x < rect.width(); ++x)
                image.setPixel(x, y, qRgb((rect.x() + x) % 256, (rect.y() + y) % 256, index * 60));
        }
        return image;
    }

    [[nodiscard]] QImage windowIcon(std::uint32_t windowID) const override { return icons.value(windowID); }

    [[nodiscard]] QImage grabWindow(std::uint32_t windowID, const QSize& size) const override
    {
        windowGrabs.append({windowID, size});
        // A listed window without an id never matches.
        const bool known = std::any_of(windowList.cbegin(), windowList.cend(),
                                       [windowID](const ScreenWindow& w) { return w.id && *w.id == windowID; });
        if (failGrabs || !known || size.isEmpty())
            return {};
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    }
};

}  // namespace corvane::test
