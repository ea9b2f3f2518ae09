#include "platform/linux/X11WindowPixels.h"

#include "platform/linux/X11Tree.h"

#include <QList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>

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

std::optional<Pixmap> rootPixmap(Display* display, const std::function<bool()>& failed)
{
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False),
                                              0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data);
        const bool read = status == Success && !failed() && type == XA_PIXMAP && format == 32 && count == 1 && data;
        const Pixmap pixmap = read ? Pixmap(*reinterpret_cast<unsigned long*>(data)) : 0;
        if (data)
            XFree(data);
        if (pixmap)
            return pixmap;
    }
    return std::nullopt;
}

// The root's own background over `bounds`, for a desktop that set it without naming its pixmap: a window
// that takes its parent's background is mapped at the bottom of the stack for the read, where it shows
// what the root shows there, and is read from its own pixmap (top-levels are redirected), whatever covers it.
XImage* rootBackgroundThrough(Display* display, const QRect& bounds, const std::function<bool()>& failed)
{
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;
    const Window probe = XCreateWindow(display, DefaultRootWindow(display), bounds.x(), bounds.y(),
                                       unsigned(bounds.width()), unsigned(bounds.height()), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
    XLowerWindow(display, probe);
    XMapWindow(display, probe);
    XSync(display, False);
    XImage* image = nullptr;
    if (!failed()) {
        if (const std::optional<Backing> backing = backingOf(display, probe, failed)) {
            image = XGetImage(display, Drawable(backing->pixmap), backing->offset.x(), backing->offset.y(),
                              unsigned(bounds.width()), unsigned(bounds.height()), AllPlanes, ZPixmap);
            if (failed() && image) {
                XDestroyImage(image);
                image = nullptr;
            }
            release(display, *backing, failed);
        }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    failed();
    return image;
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

bool paintRootBackground(Display* display, std::uint8_t* pixels, int stride, const QRect& rect,
                         const QList<QRect>& region, const std::function<bool()>& failed)
{
    QRect bounds;
    for (const QRect& each : region)
        bounds |= each.intersected(rect);
    if (bounds.isEmpty())
        return true;
    // The image and where its pixel (0, 0) lies in the root, repeated every `tile` from the root's origin.
    XImage* image = nullptr;
    QPoint corner;
    QSize tile;
    if (const std::optional<Pixmap> pixmap = rootPixmap(display, failed)) {
        Window rootReturn = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        // A desktop that went may leave its property naming a freed pixmap.
        if (XGetGeometry(display, *pixmap, &rootReturn, &x, &y, &width, &height, &border, &depth) && !failed() &&
            width > 0 && height > 0) {
            tile = QSize(int(width), int(height));
            // Most pixmaps span the screen: one read. A smaller one is read whole and repeated.
            const QRect wanted = QRect(QPoint(0, 0), tile).contains(bounds) ? bounds : QRect(QPoint(0, 0), tile);
            image = XGetImage(display, *pixmap, wanted.x(), wanted.y(), unsigned(wanted.width()),
                              unsigned(wanted.height()), AllPlanes, ZPixmap);
            corner = wanted.topLeft();
            if (failed() && image) {
                XDestroyImage(image);
                image = nullptr;
            }
        }
    }
    if (!image) {
        image = rootBackgroundThrough(display, bounds, failed);
        corner = bounds.topLeft();
        tile = QSize(std::max(rect.right(), bounds.right()) + 1, std::max(rect.bottom(), bounds.bottom()) + 1);
    }
    const bool read = image && image->bits_per_pixel == 32;
    if (read) {
        for (const QRect& each : region) {
            const QRect part = each.intersected(rect);
            for (int row = part.top(); row <= part.bottom(); ++row) {
                auto* line = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(row - rect.y()) * stride);
                const auto* from = reinterpret_cast<const std::uint32_t*>(
                    image->data + std::ptrdiff_t(row % tile.height() - corner.y()) * image->bytes_per_line);
                for (int column = part.left(); column <= part.right(); ++column)
                    line[column - rect.x()] = from[column % tile.width() - corner.x()] | 0xff000000u;
            }
        }
    }
    if (image)
        XDestroyImage(image);
    return read;
}

}  // namespace corvane::X11WindowPixels
