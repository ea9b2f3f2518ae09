#include "platform/linux/X11ScreenSource.h"

#include "foundation/Log.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Other programs control their windows' names and classes: keep what we show bounded.
constexpr int maxTitleLength = 512;
constexpr int maxOwnerLength = 128;
constexpr long maxPropertyItems = 65536;

// Catches the X errors of the requests made while it lives, instead of the default handler that
// ends the process. Main thread only, like the source.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        XSync(m_display, False);
        s_errors = 0;
        m_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    [[nodiscard]] bool failed() const
    {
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
};

struct PropertyData {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    QByteArray bytes;  // format 32 items arrive as longs
};

std::optional<PropertyData> readProperty(Display* display, Window window, Atom property, Atom type,
                                         long maxItems = maxPropertyItems)
{
    if (property == None)
        return std::nullopt;
    PropertyData result;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, maxItems, False, type, &result.type, &result.format,
                           &result.count, &remaining, &data) != Success) {
        return std::nullopt;
    }
    if (!data || result.type == None) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    const int itemSize = result.format == 32 ? int(sizeof(long)) : result.format / 8;
    result.bytes = QByteArray(reinterpret_cast<const char*>(data), int(result.count) * itemSize);
    XFree(data);
    return result;
}

QList<unsigned long> longs(const std::optional<PropertyData>& property, Atom type)
{
    QList<unsigned long> values;
    if (!property || property->format != 32 || (type != AnyPropertyType && property->type != type))
        return values;
    const auto* items = reinterpret_cast<const unsigned long*>(property->bytes.constData());
    for (unsigned long i = 0; i < property->count; ++i)
        values.append(items[i]);
    return values;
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
        std::memcpy(line, x->data + std::ptrdiff_t(y) * x->bytes_per_line, std::size_t(x->width) * 4);
        for (int i = 0; i < x->width; ++i)
            line[i] |= 0xff000000u;
    }
    return image;
}

// The image of _NET_WM_ICON (width, height, then ARGB rows, repeated per size) whose larger side is
// nearest to `side`; entries that claim more pixels than the property holds end the walk.
QImage nearestIcon(const QList<unsigned long>& items, int side)
{
    QImage best;
    int bestDistance = std::numeric_limits<int>::max();
    qsizetype at = 0;
    while (at + 2 <= items.size()) {
        const unsigned long width = items[at];
        const unsigned long height = items[at + 1];
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            qsizetype(width * height) > items.size() - at - 2)
            break;
        const int distance = std::abs(int(std::max(width, height)) - side);
        if (distance < bestDistance) {
            QImage image(int(width), int(height), QImage::Format_ARGB32);
            for (int y = 0; y < int(height); ++y) {
                auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
                for (int x = 0; x < int(width); ++x)
                    line[x] = quint32(items[at + 2 + qsizetype(y) * qsizetype(width) + x] & 0xffffffffUL);
            }
            best = image;
            bestDistance = distance;
        }
        at += 2 + qsizetype(width * height);
    }
    return best;
}

QString bounded(QString text, int length)
{
    text.truncate(length);
    return text;
}

}  // namespace

std::unique_ptr<ScreenSource> makeScreenSource()
{
    return std::make_unique<X11ScreenSource>();
}

X11ScreenSource::X11ScreenSource() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display) {
        Log::info(u"screen: no X display; screen images are unavailable"_s);
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (XCompositeQueryExtension(m_display, &event, &error) && XCompositeQueryVersion(m_display, &major, &minor) &&
        (major > 0 || minor >= 2)) {
        const ErrorTrap trap(m_display);
        // Every top-level window keeps its own content off-screen, so a covered window can be read
        // and the windows beneath one of ours can repaint its place.
        XCompositeRedirectSubwindows(m_display, DefaultRootWindow(m_display), CompositeRedirectAutomatic);
        m_composite = !trap.failed();
    }
    if (!m_composite)
        Log::info(u"screen: no Composite extension; our own windows stay in screen images"_s);
    int shmMajor = 0;
    int shmMinor = 0;
    Bool pixmaps = False;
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
    QList<ScreenWindow> result;
    if (!m_display)
        return result;
    const ErrorTrap trap(m_display);
    const Window root = DefaultRootWindow(m_display);

    // Bottom to top: the window manager's stacking list, else (no window manager) the root's children.
    QList<unsigned long> stack = longs(readProperty(m_display, root, atom(m_display, "_NET_CLIENT_LIST_STACKING"),
                                                    XA_WINDOW),
                                       XA_WINDOW);
    if (stack.isEmpty()) {
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, root, &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                stack.append(children[i]);
        }
        if (children)
            XFree(children);
    }

    const Atom pidAtom = atom(m_display, "_NET_WM_PID");
    const Atom typeAtom = atom(m_display, "_NET_WM_WINDOW_TYPE");
    const Atom normalType = atom(m_display, "_NET_WM_WINDOW_TYPE_NORMAL");
    const Atom dialogType = atom(m_display, "_NET_WM_WINDOW_TYPE_DIALOG");
    const Atom stateAtom = atom(m_display, "_NET_WM_STATE");
    const Atom hiddenState = atom(m_display, "_NET_WM_STATE_HIDDEN");
    const Atom opacityAtom = atom(m_display, "_NET_WM_WINDOW_OPACITY");
    const Atom nameAtom = atom(m_display, "_NET_WM_NAME");
    const Atom utf8 = atom(m_display, "UTF8_STRING");
    const QList<ScreenDisplay> screens = displays();

    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        const Window window = Window(*it);
        trap.reset();
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes) || trap.failed())
            continue;  // gone while we looked
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly)
            continue;
        if (longs(readProperty(m_display, window, stateAtom, XA_ATOM), XA_ATOM).contains(hiddenState))
            continue;

        ScreenWindow entry;
        entry.id = std::uint32_t(window);
        if (const QList<unsigned long> pid = longs(readProperty(m_display, window, pidAtom, XA_CARDINAL), XA_CARDINAL);
            !pid.isEmpty() && pid.first() <= 0x7fffffffUL)
            entry.pid = std::int32_t(pid.first());
        const QList<unsigned long> types = longs(readProperty(m_display, window, typeAtom, XA_ATOM), XA_ATOM);
        const bool normal = types.isEmpty() || types.first() == normalType || types.first() == dialogType;
        entry.layer = attributes.override_redirect || !normal ? 1 : 0;
        if (const QList<unsigned long> opacity = longs(readProperty(m_display, window, opacityAtom, XA_CARDINAL),
                                                       XA_CARDINAL);
            !opacity.isEmpty())
            entry.alpha = double(opacity.first() & 0xffffffffUL) / double(0xffffffffUL);

        int x = 0;
        int y = 0;
        Window child = None;
        if (XTranslateCoordinates(m_display, window, root, 0, 0, &x, &y, &child) && !trap.failed()) {
            const QRect pixels(x, y, attributes.width, attributes.height);
            double scale = 1.0;
            QPoint origin;
            for (const ScreenDisplay& display : screens) {
                if (display.pixelFrame().contains(pixels.center())) {
                    scale = display.scale;
                    origin = display.frame.topLeft();
                    break;
                }
            }
            entry.bounds = QRectF(origin.x() + (x - origin.x()) / scale, origin.y() + (y - origin.y()) / scale,
                                  attributes.width / scale, attributes.height / scale);
        }

        XClassHint hint{};
        if (XGetClassHint(m_display, window, &hint)) {
            if (hint.res_class)
                entry.owner = bounded(QString::fromUtf8(hint.res_class), maxOwnerLength);
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
        }
        if (entry.owner.isEmpty() && entry.pid) {
            QFile comm(u"/proc/%1/comm"_s.arg(*entry.pid));
            if (comm.open(QIODevice::ReadOnly))
                entry.owner = bounded(QString::fromUtf8(comm.read(maxOwnerLength)).trimmed(), maxOwnerLength);
        }
        if (const auto name = readProperty(m_display, window, nameAtom, utf8); name && name->format == 8)
            entry.title = bounded(QString::fromUtf8(name->bytes.left(maxTitleLength * 4)), maxTitleLength);
        if (entry.title.isEmpty()) {
            if (const auto name = readProperty(m_display, window, XA_WM_NAME, AnyPropertyType); name && name->format == 8)
                entry.title = bounded(QString::fromLatin1(name->bytes.left(maxTitleLength)), maxTitleLength);
        }
        if (trap.failed())
            continue;  // vanished half-way: leave it out rather than report half of it
        result.append(entry);
    }
    return result;
}

QPoint X11ScreenSource::pointer() const
{
    return QCursor::pos();
}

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
                    if (XShmAttach(m_display, &segment)) {
                        if (XShmGetImage(m_display, root, image, rect.x(), rect.y(), AllPlanes) && !trap.failed())
                            result = toQImage(image);
                        XShmDetach(m_display, &segment);
                    }
                    XSync(m_display, False);
                    shmdt(segment.shmaddr);
                }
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
    const Window root = DefaultRootWindow(m_display);
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &rootReturn, &parent, &children, &count))
        return;
    QList<Window> stack;  // bottom to top
    for (unsigned int i = 0; i < count; ++i)
        stack.append(children[i]);
    if (children)
        XFree(children);

    // A window of ours sits in a frame under a window manager: the frame goes with it.
    QList<Window> hidden;
    for (const std::uint64_t id : leaveOut) {
        Window window = Window(id);
        for (int depth = 0; window != None && depth < 16; ++depth) {
            Window* kids = nullptr;
            unsigned int kidCount = 0;
            if (!XQueryTree(m_display, window, &rootReturn, &parent, &kids, &kidCount))
                break;
            if (kids)
                XFree(kids);
            if (parent == root) {
                hidden.append(window);
                break;
            }
            window = parent;
        }
    }

    struct Placed {
        Window window;
        QRect frame;
    };
    QList<Placed> placed;
    QRegion holes;
    for (const Window window : stack) {
        trap.reset();
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes) || trap.failed() ||
            attributes.map_state != IsViewable || attributes.c_class == InputOnly)
            continue;
        const QRect frame(attributes.x + attributes.border_width, attributes.y + attributes.border_width,
                          attributes.width, attributes.height);
        if (hidden.contains(window))
            holes += frame.intersected(rect);
        else
            placed.append({window, frame});
    }
    if (holes.isEmpty())
        return;

    QPainter painter(&image);
    painter.translate(-rect.topLeft());
    painter.setClipRegion(holes);
    painter.fillRect(rect, Qt::black);  // the bare root
    for (const Placed& each : placed) {
        const QRect part = each.frame.intersected(holes.boundingRect());
        if (part.isEmpty())
            continue;
        trap.reset();
        XImage* piece = XGetImage(m_display, each.window, part.x() - each.frame.x(), part.y() - each.frame.y(),
                                  unsigned(part.width()), unsigned(part.height()), AllPlanes, ZPixmap);
        if (piece && !trap.failed())
            painter.drawImage(part.topLeft(), toQImage(piece));
        if (piece)
            XDestroyImage(piece);
    }
}

QImage X11ScreenSource::windowIcon(std::uint32_t windowID) const
{
    if (!m_display || windowID == 0)
        return {};
    constexpr int side = 32;
    const ErrorTrap trap(m_display);
    // Up to a few sizes of 256 pixels; a larger property is cut short and its last entry skipped.
    const QList<unsigned long> items =
        longs(readProperty(m_display, Window(windowID), atom(m_display, "_NET_WM_ICON"), XA_CARDINAL, 4 * 65538),
              XA_CARDINAL);
    if (QImage icon = nearestIcon(items, side); !icon.isNull())
        return icon;
    XClassHint hint{};
    QString name;
    if (XGetClassHint(m_display, Window(windowID), &hint)) {
        if (hint.res_class)
            name = bounded(QString::fromUtf8(hint.res_class), maxOwnerLength).toLower();
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    if (trap.failed() || name.isEmpty() || !QIcon::hasThemeIcon(name))
        return {};
    return QIcon::fromTheme(name).pixmap(side, side).toImage();
}

QImage X11ScreenSource::grabWindow(std::uint32_t windowID, const QSize& size) const
{
    if (!m_display || windowID == 0)
        return {};
    const ErrorTrap trap(m_display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, Window(windowID), &attributes) || trap.failed() ||
        attributes.map_state != IsViewable)
        return {};
    XImage* piece = XGetImage(m_display, Window(windowID), 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    QImage image = (piece && !trap.failed()) ? toQImage(piece) : QImage();
    if (piece)
        XDestroyImage(piece);
    if (!image.isNull() && size.isValid() && !size.isEmpty() && size != image.size())
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace corvane
