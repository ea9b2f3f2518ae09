/*
 * Copies the desktop's background out of the X server and paints it into the parts of a picture
 * the caller names. A paint works out what it touches, then uses the kept copy or replaces it,
 * from the pixmap a root property names or else through a probe window mapped for the moment.
 * Property events only raise a flag for the next paint, so they have to be taken before it for a
 * change to show.
 */
#include "platform/linux/X11RootBackground.h"

#include "platform/linux/X11WindowPixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace corvane {
namespace {

constexpr const char* pixmapNames[] = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};

std::optional<Pixmap> rootPixmap(Display* display, const std::function<bool()>& failed)
{
    for (const char* name : pixmapNames) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False),
                                              0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data);
        const bool read = status == Success && !failed() && type == XA_PIXMAP && format == 32 && count == 1 && data;
        // Xlib hands 32-bit property items over as unsigned long, which is eight bytes on 64-bit
        // Linux, so the value is read as one and not as a 32-bit integer.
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
    // ParentRelative needs the root's depth, which CopyFromParent below gives; override-redirect
    // keeps a window manager from framing or moving the probe.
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
        if (const std::optional<X11WindowPixels::Backing> backing = X11WindowPixels::backingOf(display, probe, failed)) {
            image = XGetImage(display, Drawable(backing->pixmap), backing->offset.x(), backing->offset.y(),
                              unsigned(bounds.width()), unsigned(bounds.height()), AllPlanes, ZPixmap);
            if (failed() && image) {
                XDestroyImage(image);
                image = nullptr;
            }
            X11WindowPixels::release(display, *backing, failed);
        }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    // Called for its side effect: it clears an error of the clean-up, which the caller would
    // otherwise take for a failure of its next request.
    failed();
    return image;
}

}  // namespace

void X11RootBackground::watch(Display* display)
{
    m_announcing.clear();
    // Interned even where the atom does not exist yet, so that a property set for the first time
    // later is recognised.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_XSETROOT_ID"})
        m_announcing.push_back(XInternAtom(display, name, False));
    // This replaces whatever mask the connection had selected on the root, so another event wanted
    // there has to be added to this one.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);
}

void X11RootBackground::takeEvents(Display* display)
{
    // XPending keeps XNextEvent from blocking. Events that don't match are dropped, so nothing
    // else can wait for events on this connection.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(display) &&
            std::find(m_announcing.cbegin(), m_announcing.cend(), event.xproperty.atom) != m_announcing.cend())
            m_changed = true;
    }
}

bool X11RootBackground::read(Display* display, const QRect& area, const std::function<bool()>& failed)
{
    // If this read fails, the emptied copy makes the next paint try again. The flag is cleared
    // before the requests: a change that arrives while they run stays queued and raises it at the
    // next takeEvents.
    m_pixels.clear();
    m_changed = false;
    m_readAt = m_clock.uptimeNanoseconds();
    ++m_reads;
    // The image and where its pixel (0, 0) lies in the root, repeated every `tile` from the root's origin.
    XImage* image = nullptr;
    QPoint corner;
    QSize tile;
    QRect covers;
    bool fromPixmap = false;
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
            // Most pixmaps span the screen: the area is read. A smaller one is read whole and repeated.
            const bool within = QRect(QPoint(0, 0), tile).contains(area);
            const QRect wanted = within ? area : QRect(QPoint(0, 0), tile);
            image = XGetImage(display, *pixmap, wanted.x(), wanted.y(), unsigned(wanted.width()),
                              unsigned(wanted.height()), AllPlanes, ZPixmap);
            corner = wanted.topLeft();
            // A whole tile stands for everything right of and below the root's origin: with a
            // 256-pixel tile, column 300 takes pixel 300 % 256 = 44. A cut-out stands only for the
            // area it was read from.
            covers = within ? area : QRect(0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
            fromPixmap = true;
            if (failed() && image) {
                XDestroyImage(image);
                image = nullptr;
            }
        }
    }
    if (!image) {
        image = rootBackgroundThrough(display, area, failed);
        corner = area.topLeft();
        // Large enough that the modulo in paint changes nothing: for an area from x = 1920 to 3839
        // the tile is 3840 wide, and column 2000 gives 2000 % 3840 - 1920 = 80.
        tile = QSize(area.right() + 1, area.bottom() + 1);
        covers = area;
        fromPixmap = false;
    }
    const bool read = image && image->bits_per_pixel == 32 && image->width > 0 && image->height > 0;
    if (read) {
        m_pixels.resize(std::size_t(image->width) * std::size_t(image->height));
        for (int y = 0; y < image->height; ++y) {
            const auto* from =
                reinterpret_cast<const std::uint32_t*>(image->data + std::ptrdiff_t(y) * image->bytes_per_line);
            std::uint32_t* to = m_pixels.data() + std::ptrdiff_t(y) * image->width;
            for (int x = 0; x < image->width; ++x)
                to[x] = from[x] | 0xff000000u;
        }
        m_width = image->width;
        m_corner = corner;
        m_tile = tile;
        m_covers = covers;
        m_fromPixmap = fromPixmap;
        // Most backgrounds set without a picture are one colour: one pixel keeps it.
        if (std::all_of(m_pixels.cbegin(), m_pixels.cend(), [first = m_pixels.front()](std::uint32_t pixel) {
                return pixel == first;
            })) {
            // With a tile of 1 by 1 and the corner at 0, paint's modulo lands on this pixel for
            // each row and column. m_covers stays as it was, since only the part read is known to
            // be one colour.
            m_pixels.resize(1);
            m_pixels.shrink_to_fit();
            m_width = 1;
            m_corner = QPoint(0, 0);
            m_tile = QSize(1, 1);
        }
    }
    if (image)
        XDestroyImage(image);
    return read;
}

bool X11RootBackground::paint(Display* display, std::uint8_t* pixels, int stride, const QRect& rect,
                              const QList<QRect>& region, const QRect& area, const std::function<bool()>& failed)
{
    QRect bounds;
    for (const QRect& each : region)
        bounds |= each.intersected(rect);
    if (bounds.isEmpty())
        return true;
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    // The smaller of the two is subtracted, so a clock reading below m_readAt gives an age of 0
    // instead of wrapping round to a huge one.
    const auto age = std::chrono::nanoseconds(now - std::min(now, m_readAt));
    const bool old = !m_fromPixmap && age >= rereadAfter;
    if (m_pixels.empty() || m_changed || old || !m_covers.contains(bounds)) {
        // Widened by what is to be painted, so that a request outside `area` is covered as well.
        // On failure `pixels` is left untouched.
        if (!read(display, area.united(bounds), failed))
            return false;
    }
    for (const QRect& each : region) {
        const QRect part = each.intersected(rect);
        // A rectangle outside `rect` gives an empty part, whose bottom lies above its top, so the
        // loop is skipped.
        for (int row = part.top(); row <= part.bottom(); ++row) {
            auto* line = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(row - rect.y()) * stride);
            const std::uint32_t* from = m_pixels.data() + std::ptrdiff_t(row % m_tile.height() - m_corner.y()) * m_width;
            for (int column = part.left(); column <= part.right(); ++column)
                line[column - rect.x()] = from[column % m_tile.width() - m_corner.x()];
        }
    }
    return true;
}

}  // namespace corvane
