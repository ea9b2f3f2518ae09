/*
 * Puts up windows of flat colour that the X server paints from their backgrounds, and finds
 * near-black blocks in a picture. Without a server the constructor leaves display null and makes
 * no windows; painting the marker and moving the pointer need a non-null display.
 */
#include "PatternScreen.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace corvane::test {

PatternScreen::PatternScreen()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Window root = DefaultRootWindow(display);
    canvasWindow = make(root, QRect(0, 0, 1600, 900), canvas);
    patternWindow = make(root, pattern, canvas);
    // Bars are placed relative to the pattern window: bar 2 starts at 160 there, which is 260 in
    // the root.
    for (int i = 0; i < 4; ++i)
        make(patternWindow, QRect(i * 80, 0, 80, pattern.height()), bars[std::size_t(i)]);
    markerWindow = make(root, marker, qRgb(0x80, 0x80, 0x80));
    // Mapping raised the canvas over whatever was already on the desktop; this puts it beneath.
    XLowerWindow(display, canvasWindow);
    XSync(display, False);
}

PatternScreen::~PatternScreen()
{
    if (display)
        XCloseDisplay(display);
}

void PatternScreen::paintMarker(QRgb colour)
{
    XSetWindowBackground(display, markerWindow, colour & 0xffffff);
    // A new background alone leaves the pixels on screen as they were; clearing repaints them.
    XClearWindow(display, markerWindow);
    XFlush(display);
}

void PatternScreen::pointTo(QPoint point)
{
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, point.x(), point.y());
    XSync(display, False);
}

unsigned long PatternScreen::make(unsigned long parent, const QRect& rect, QRgb colour)
{
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour & 0xffffff;
    attributes.override_redirect = True;  // placed exactly, never managed
    const Window window =
        XCreateWindow(display, parent, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()), 0,
                      CopyFromParent, InputOutput, nullptr, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    return window;
}

QList<QRect> blackBlocks(const QImage& picture)
{
    QList<QRect> found;
    // Only whole blocks count: at height 900 the last row starts at 880 and the bottom 4 pixels
    // are not looked at.
    for (int top = 0; top + 16 <= picture.height(); top += 16) {
        for (int left = 0; left + 16 <= picture.width(); left += 16) {
            bool dark = true;
            for (int y = top; y < top + 16 && dark; ++y)
                for (int x = left; x < left + 16 && dark; ++x) {
                    const QRgb pixel = picture.pixel(x, y);
                    // The brightest channel decides, so pure blue is not dark.
                    dark = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 48;
                }
            if (dark)
                found << QRect(left, top, 16, 16);
        }
    }
    return found;
}

}  // namespace corvane::test
