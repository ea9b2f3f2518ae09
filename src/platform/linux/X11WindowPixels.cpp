#include "platform/linux/X11WindowPixels.h"

#include "platform/linux/X11Tree.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace corvane::X11WindowPixels {
namespace {

// The root's child that holds the window (its frame under a window manager) and the window's corner
// inside that child's border. None when the window is gone.
std::optional<std::pair<Window, QPoint>> topLevelOf(Display* display, Window window,
                                                    const std::function<bool()>& failed)
{
    const Window top = X11Tree::rootChildOf(display, window, failed);
    if (top == 0)
        return std::nullopt;
    if (top == window)
        return std::pair{top, QPoint(0, 0)};
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, top, 0, 0, &x, &y, &child) || failed())
        return std::nullopt;
    return std::pair{top, QPoint(x, y)};
}

// Copies a 32-bit image's rows into pixels at `to`, made opaque.
void copyImage(const XImage* image, std::uint8_t* pixels, int stride, QPoint to)
{
    for (int y = 0; y < image->height; ++y) {
        const auto* from = reinterpret_cast<const std::uint32_t*>(image->data + std::ptrdiff_t(y) * image->bytes_per_line);
        auto* line = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(to.y() + y) * stride) + to.x();
        for (int x = 0; x < image->width; ++x)
            line[x] = from[x] | 0xff000000u;
    }
}

}  // namespace

std::optional<Backing> backingOf(Display* display, unsigned long window, const std::function<bool()>& failed)
{
    const auto topLevel = topLevelOf(display, Window(window), failed);
    if (!topLevel)
        return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, topLevel->first, &attributes) || failed() ||
        attributes.map_state != IsViewable)
        return std::nullopt;
    // The pixmap holds the border too; a top-level that is not redirected has none and the naming fails.
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, topLevel->first);
    XSync(display, False);
    if (failed()) {
        XFreePixmap(display, pixmap);
        XSync(display, False);
        failed();
        return std::nullopt;
    }
    return Backing{pixmap, topLevel->second + QPoint(attributes.border_width, attributes.border_width)};
}

void release(Display* display, const Backing& backing, const std::function<bool()>& failed)
{
    XFreePixmap(display, Pixmap(backing.pixmap));
    XSync(display, False);
    failed();
}

bool readOnScreenPart(Display* display, unsigned long window, const QRect& place, std::uint8_t* pixels, int stride,
                      const std::function<bool()>& failed)
{
    const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display)));
    const QRect visible = place.intersected(screen);
    if (visible.isEmpty())
        return true;  // wholly off screen: nothing to read, nothing failed
    const QPoint inside = visible.topLeft() - place.topLeft();
    XImage* piece = XGetImage(display, Window(window), inside.x(), inside.y(), unsigned(visible.width()),
                              unsigned(visible.height()), AllPlanes, ZPixmap);
    const bool read = !failed() && piece && piece->bits_per_pixel == 32;
    if (read)
        copyImage(piece, pixels, stride, inside);
    if (piece)
        XDestroyImage(piece);
    return read;
}

}  // namespace corvane::X11WindowPixels
