#include "platform/linux/X11OwnWindows.h"

#include "platform/linux/X11RootBackground.h"
#include "platform/linux/X11Tree.h"
#include "platform/linux/X11WindowPixels.h"

#include <QRegion>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <optional>

namespace corvane::X11OwnWindows {
namespace {

bool hasWmState(Display* display, Window window, Atom wmState)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data);
    if (data)
        XFree(data);
    return status == Success && type != 0;
}

// The root's child that holds the window: its frame under a window manager, the window itself without
// one. None for a window placed inside another program's window (the tray icon in a panel): taking out
// the top-level it climbs to would take out that program's whole window.
Window topLevelOf(Display* display, Window window, Atom wmState, const std::function<bool()>& failed)
{
    // A frame carries no WM_STATE; another program's managed window does.
    return X11Tree::rootChildOf(display, window, failed,
                                [&](unsigned long parent) { return hasWmState(display, parent, wmState); });
}

// Where the window is in the root, inside its border; none when it is gone or not shown. A child of the
// root has its place in its attributes; another needs one more request.
std::optional<QRect> placeOf(Display* display, Window root, Window window, bool childOfRoot,
                             const std::function<bool()>& failed)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || failed() || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly)
        return std::nullopt;
    if (childOfRoot)
        return QRect(attributes.x + attributes.border_width, attributes.y + attributes.border_width,
                     attributes.width, attributes.height);
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) || failed())
        return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height);
}

// What of the window is drawn on screen, in root coordinates: its bounding shape, or all of it where the
// server has no shapes.
QRegion shapeOf(Display* display, Window window, const QRect& place, const std::function<bool()>& failed)
{
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    if (failed() || !rectangles) {
        if (rectangles)
            XFree(rectangles);
        return place;
    }
    QRegion shape;
    for (int i = 0; i < count; ++i)
        shape += QRect(place.x() + rectangles[i].x, place.y() + rectangles[i].y, rectangles[i].width,
                       rectangles[i].height);
    XFree(rectangles);
    return shape.intersected(place);
}

void fill(std::uint8_t* pixels, int stride, const QRect& rect, const QRegion& region)
{
    for (const QRect& each : region) {
        const QRect local = each.intersected(rect).translated(-rect.topLeft());
        for (int y = local.top(); y <= local.bottom(); ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride) + local.left();
            std::fill(line, line + local.width(), 0xff000000u);
        }
    }
}

// Copies the window's own content where `part` (root coordinates, inside the window) lies. Read from its
// pixmap: a read of the window itself fails when any of it lies beyond the screen's edge.
void copyFrom(Display* display, Window window, const QRect& place, const QRegion& part, std::uint8_t* pixels,
              int stride, const QRect& rect, const std::function<bool()>& failed)
{
    const QRect bounds = part.boundingRect();
    const std::optional<X11WindowPixels::Backing> backing = X11WindowPixels::backingOf(display, window, failed);
    const QPoint corner = bounds.topLeft() - place.topLeft() + (backing ? backing->offset : QPoint());
    XImage* piece = XGetImage(display, backing ? Drawable(backing->pixmap) : Drawable(window), corner.x(), corner.y(),
                              unsigned(bounds.width()), unsigned(bounds.height()), AllPlanes, ZPixmap);
    const bool readFailed = failed();
    if (backing)
        X11WindowPixels::release(display, *backing, failed);
    if (readFailed || !piece || piece->bits_per_pixel != 32) {
        if (piece)
            XDestroyImage(piece);
        return;
    }
    for (const QRect& each : part) {
        for (int y = each.top(); y <= each.bottom(); ++y) {
            const auto* from = reinterpret_cast<const std::uint32_t*>(
                                   piece->data + std::ptrdiff_t(y - bounds.y()) * piece->bytes_per_line) +
                               (each.left() - bounds.x());
            auto* to = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y - rect.y()) * stride) +
                       (each.left() - rect.x());
            // Opaque, as the pictures are: a window of depth 32 carries its alpha in the top byte.
            for (int x = 0; x < each.width(); ++x)
                to[x] = from[x] | 0xff000000u;
        }
    }
    XDestroyImage(piece);
}

// What our windows cover of rect: each top-level cut to its shape, less what a frame's client leaves out of
// its own rectangle (the frame of a shaped window may be a plain rectangle). Their top-levels go to
// topLevels when given.
QRegion coveredBy(Display* display, const QRect& rect, const QList<std::uint64_t>& leaveOut,
                  const std::function<bool()>& failed, QList<Window>* topLevels)
{
    if (leaveOut.isEmpty() || rect.isEmpty())
        return {};
    const Window root = DefaultRootWindow(display);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    QRegion holes;
    for (const std::uint64_t id : leaveOut) {
        const auto window = Window(id);
        const Window topLevel = topLevelOf(display, window, wmState, failed);
        if (!topLevel)
            continue;
        const std::optional<QRect> place = placeOf(display, root, topLevel, true, failed);
        if (!place)
            continue;
        if (topLevels)
            topLevels->append(topLevel);
        QRegion covered = shapeOf(display, topLevel, *place, failed);
        if (topLevel != window) {
            if (const std::optional<QRect> inner = placeOf(display, root, window, false, failed))
                covered -= QRegion(*inner) - shapeOf(display, window, *inner, failed);
        }
        holes += covered.intersected(rect);
    }
    return holes;
}

}  // namespace

bool redirectTopLevels(Display* display, const std::function<bool()>& failed)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XCompositeQueryExtension(display, &event, &error) || !XCompositeQueryVersion(display, &major, &minor) ||
        (major == 0 && minor < 2))
        return false;
    failed();
    XCompositeRedirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
    XSync(display, False);
    return !failed();
}

QRegion ownWindowsOver(Display* display, const QRect& rect, const QList<std::uint64_t>& leaveOut,
                       const std::function<bool()>& failed)
{
    return coveredBy(display, rect, leaveOut, failed, nullptr);
}

void paintOut(Display* display, std::uint8_t* pixels, int stride, const QRect& rect,
              const QList<std::uint64_t>& leaveOut, bool redirected, const std::function<bool()>& failed,
              const QRegion& coveredBefore, X11RootBackground* background)
{
    if (leaveOut.isEmpty() || rect.isEmpty())
        return;
    const Window root = DefaultRootWindow(display);
    QList<Window> hiddenTopLevels;
    QRegion holes = coveredBy(display, rect, leaveOut, failed, &hiddenTopLevels);
    // A window of ours hidden between the read and now left its pixels in the picture.
    holes += coveredBefore.intersected(rect);
    if (holes.isEmpty())
        return;
    fill(pixels, stride, rect, holes);
    if (!redirected)
        return;
    // Where no window lies beneath, the desktop's background shows, as on screen.
    const QList<QRect> parts(holes.begin(), holes.end());
    if (background)
        background->paint(display, pixels, stride, rect, parts, rect, failed);
    else
        X11RootBackground().paint(display, pixels, stride, rect, parts, holes.boundingRect(), failed);

    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const bool queried = XQueryTree(display, root, &rootReturn, &parent, &children, &count);
    if (!queried || failed()) {
        if (children)
            XFree(children);
        return;
    }
    const QList<Window> stack(children, children + count);  // bottom to top
    if (children)
        XFree(children);
    const QRect holesBounds = holes.boundingRect();
    for (const Window window : stack) {
        if (hiddenTopLevels.contains(window))
            continue;
        const std::optional<QRect> place = placeOf(display, root, window, true, failed);
        if (!place || !place->intersects(holesBounds))
            continue;
        QRegion part = holes.intersected(*place);
        if (part.isEmpty())
            continue;
        part = part.intersected(shapeOf(display, window, *place, failed));
        if (!part.isEmpty())
            copyFrom(display, window, *place, part, pixels, stride, rect, failed);
    }
}

}  // namespace corvane::X11OwnWindows
