/*
 * Lists the screens and windows of an X11 desktop and takes pictures of them over its own
 * connection. A display's picture is read from the root window, through shared memory where that
 * works and by a plain request otherwise, and windows of ours are then painted out of it. A
 * window's picture comes from its off-screen content, else from what the screen shows of it.
 * Pictures are read under an ErrorTrap, since a window can vanish between two requests, and one
 * that fails is returned as a null image.
 */
#include "platform/linux/X11ScreenSource.h"

#include "foundation/Log.h"
#include "platform/linux/X11FrontWindow.h"
#include "platform/linux/X11OwnWindows.h"
#include "platform/linux/X11WindowPixels.h"
#include "platform/linux/X11WindowList.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Catches the X errors of the requests made while it lives, instead of the default handler that
// ends the process. Main thread only, like the source.
class ErrorTrap {
public:
    // Errors of earlier requests are let in first, so that they go to the previous handler and not
    // into this count. The count is shared by the class: a trap made while another lives sets it
    // back to zero.
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        XSync(m_display, False);
        s_errors = 0;
        m_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    // Requests still on their way are waited for, or their errors would reach the restored
    // handler.
    ~ErrorTrap()
    {
        if (!m_settled)
            XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    // The last request was answered (a reply or an error): its errors are in, and nothing is left
    // to wait for when the trap ends.
    void settle() { m_settled = true; }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    [[nodiscard]] bool failed() const
    {
        // Xlib sends requests without waiting, so an error is known only once the server has
        // caught up.
        XSync(m_display, False);
        return s_errors > 0;
    }
    void reset() const
    {
        XSync(m_display, False);
        s_errors = 0;
    }

private:
    static int handle(Display*, XErrorEvent*)
    {
        ++s_errors;
        return 0;
    }
    static inline int s_errors = 0;
    Display* m_display;
    XErrorHandler m_previous = nullptr;
    bool m_settled = false;
};

// Whether a request since the last call failed, for code that asks after each request.
std::function<bool()> failures(const ErrorTrap& trap)
{
    // The trap is held by reference and must outlive the returned function.
    return [&trap] {
        const bool failed = trap.failed();
        trap.reset();
        return failed;
    };
}

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

// Copies a ZPixmap image of 32 bits per pixel (depth 24 or 32) into an opaque QImage.
QImage toQImage(const XImage* x)
{
    if (!x || x->bits_per_pixel != 32 || x->width <= 0 || x->height <= 0)
        return {};
    QImage image(x->width, x->height, QImage::Format_RGB32);
    for (int y = 0; y < x->height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Copied line by line, since the two images may pad their lines differently. At depth 24
        // the top byte of a pixel means nothing, while Format_RGB32 wants it at 0xff, so it is set
        // below.
        std::memcpy(line, x->data + std::ptrdiff_t(y) * x->bytes_per_line, std::size_t(x->width) * 4);
        for (int i = 0; i < x->width; ++i)
            line[i] |= 0xff000000u;
    }
    return image;
}

}  // namespace

std::unique_ptr<ScreenSource> makeScreenSource()
{
    return std::make_unique<X11ScreenSource>();
}

X11ScreenSource::X11ScreenSource() : m_display(XOpenDisplay(nullptr)), m_windows(std::make_unique<X11WindowList>())
{
    if (!m_display) {
        Log::info(u"screen: no X display; screen images are unavailable"_s);
        return;
    }
    {
        const ErrorTrap trap(m_display);
        // Every top-level window keeps its own content off-screen, so a covered window can be read
        // and the windows beneath one of ours can repaint its place.
        m_composite = X11OwnWindows::redirectTopLevels(m_display, failures(trap));
    }
    if (!m_composite)
        Log::info(u"screen: no Composite extension; our own windows stay in screen images"_s);
    int shmMajor = 0;
    int shmMinor = 0;
    Bool pixmaps = False;
    // This only says that the server has the extension. It may still refuse a segment, as a server
    // on another machine does, and grabRoot then falls back to XGetImage.
    m_shm = XShmQueryVersion(m_display, &shmMajor, &shmMinor, &pixmaps);
}

X11ScreenSource::~X11ScreenSource()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QList<ScreenDisplay> X11ScreenSource::displays() const
{
    QList<ScreenDisplay> result;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        ScreenDisplay display;
        display.name = screen->name();
        // The atom of the screen's name serves as its ID: it stays the same from call to call, so
        // grabDisplay can find the screen by it. Without a connection the ID is 0.
        display.id = m_display ? std::uint32_t(atom(m_display, screen->name().toUtf8().constData())) : 0;
        display.frame = screen->geometry();
        display.scale = screen->devicePixelRatio();
        display.isMain = screen == primary;
        result.append(display);
    }
    return result;
}

QList<ScreenWindow> X11ScreenSource::windows() const
{
    return m_windows->windows(displays());
}

QPoint X11ScreenSource::pointer() const
{
    return QCursor::pos();
}

std::optional<std::uint32_t> X11ScreenSource::frontWindow() const
{
    if (!m_display)
        return std::nullopt;
    // A window gone while it is climbed answers with errors, and is no answer.
    const ErrorTrap trap(m_display);
    const unsigned long window = frontClientWindow(m_display);
    if (window == None)
        return std::nullopt;
    // X IDs use at most 29 bits, so nothing is cut off.
    return std::uint32_t(window);
}

// `rect` must lie within the root, since the server answers a read beyond its edge with an error;
// grabDisplay cuts it to the display first.
QImage X11ScreenSource::grabRoot(const QRect& rect) const
{
    const Window root = DefaultRootWindow(m_display);
    const int screen = DefaultScreen(m_display);
    if (m_shm) {
        XShmSegmentInfo segment{};
        XImage* image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen),
                                        ZPixmap, nullptr, &segment, rect.width(), rect.height());
        if (image) {
            segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
            if (segment.shmid >= 0) {
                segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
                segment.readOnly = False;
                QImage result;
                if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
                    const ErrorTrap trap(m_display);
                    // XShmAttach returns before the server has tried the segment, so a refusal
                    // shows up only at the read that follows.
                    if (XShmAttach(m_display, &segment)) {
                        if (XShmGetImage(m_display, root, image, rect.x(), rect.y(), AllPlanes) && !trap.failed())
                            result = toQImage(image);
                        XShmDetach(m_display, &segment);
                    }
                    // Waits until the server has let go of the segment, before it is unmapped and
                    // removed.
                    XSync(m_display, False);
                    shmdt(segment.shmaddr);
                }
                // Without this the segment would outlive the process, so it is removed whether or
                // not the attach worked. The image then gives up its pointer, as the memory is not
                // its own to free.
                shmctl(segment.shmid, IPC_RMID, nullptr);
                image->data = nullptr;
                XDestroyImage(image);
                if (!result.isNull())
                    return result;
            } else {
                XDestroyImage(image);
            }
        }
    }
    const ErrorTrap trap(m_display);
    XImage* image = XGetImage(m_display, root, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()),
                              AllPlanes, ZPixmap);
    QImage result = trap.failed() ? QImage() : toQImage(image);
    if (image)
        XDestroyImage(image);
    return result;
}

QImage X11ScreenSource::grabDisplay(std::uint32_t displayID, const QRect& pixels,
                                    const QList<std::uint64_t>& leaveOut) const
{
    if (!m_display)
        return {};
    const QList<ScreenDisplay> all = displays();
    const auto display = std::find_if(all.cbegin(), all.cend(),
                                       [displayID](const ScreenDisplay& d) { return d.id == displayID; });
    if (display == all.cend())
        return {};
    // `pixels` counts from the display's corner and is cut at its edges. On a 1920x1080 display at
    // (1920, 0), a request for 400x300 at (1800, 100) starts at root x 3720 and keeps 120 columns,
    // so the picture can be smaller than asked for.
    const QRect rect = pixels.translated(display->pixelFrame().topLeft()).intersected(display->pixelFrame());
    if (rect.isEmpty())
        return {};
    QImage image = grabRoot(rect);
    if (!image.isNull() && m_composite && !leaveOut.isEmpty())
        paintOver(image, rect, leaveOut);
    return image;
}

void X11ScreenSource::paintOver(QImage& image, const QRect& rect, const QList<std::uint64_t>& leaveOut) const
{
    const ErrorTrap trap(m_display);
    // `true` holds because grabDisplay comes here only with m_composite set. No background is
    // handed over, so one that is needed is read for this picture alone.
    X11OwnWindows::paintOut(m_display, image.bits(), int(image.bytesPerLine()), rect, leaveOut, true, failures(trap));
}

QImage X11ScreenSource::windowIcon(std::uint32_t windowID) const
{
    // An ID missing from the answer gives a null image.
    return m_windows->icons({windowID}, 32).value(windowID);
}

QHash<std::uint32_t, QImage> X11ScreenSource::windowIcons(const QList<std::uint32_t>& windowIDs) const
{
    return m_windows->icons(windowIDs, 32);
}

QImage X11ScreenSource::grabWindow(std::uint32_t windowID, const QSize& size) const
{
    if (!m_display || windowID == 0)
        return {};
    const ErrorTrap trap(m_display);
    const std::function<bool()> failed = failures(trap);
    XWindowAttributes attributes{};
    // A window that is minimised or otherwise not viewable gives no picture.
    if (!XGetWindowAttributes(m_display, Window(windowID), &attributes) || failed() ||
        attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
        return {};
    // From the top-level's pixmap, which holds the whole window also where it lies beyond the screen's
    // edge; else the part on screen, the rest left clear.
    QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels; black is what remains where the on-screen part does not
    // reach.
    image.fill(Qt::black);
    bool read = false;
    if (m_composite) {
        if (const auto backing = X11WindowPixels::backingOf(m_display, windowID, failed)) {
            // The window may sit inside its top-level, so the read starts at its offset in that
            // pixmap.
            XImage* piece = XGetImage(m_display, Drawable(backing->pixmap), backing->offset.x(), backing->offset.y(),
                                      unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
            if (!failed() && piece) {
                const QImage whole = toQImage(piece);
                read = !whole.isNull();
                if (read)
                    image = whole;
            }
            if (piece)
                XDestroyImage(piece);
            X11WindowPixels::release(m_display, *backing, failed);
        }
    }
    if (!read) {
        int x = 0;
        int y = 0;
        Window child = 0;
        // The position in `attributes` is relative to the parent, which may be a window manager's
        // frame, so the window's own corner is translated to root coordinates.
        if (!XTranslateCoordinates(m_display, Window(windowID), DefaultRootWindow(m_display), 0, 0, &x, &y, &child) ||
            failed())
            return {};
        if (!X11WindowPixels::readOnScreenPart(m_display, windowID, QRect(x, y, attributes.width, attributes.height),
                                               image.bits(), int(image.bytesPerLine()), failed))
            return {};
    }
    // Scaled to exactly `size`, even if that distorts the picture; an invalid or empty size keeps
    // the window's own.
    if (!image.isNull() && size.isValid() && !size.isEmpty() && size != image.size())
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace corvane
