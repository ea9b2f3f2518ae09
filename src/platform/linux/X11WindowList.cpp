#include "platform/linux/X11WindowList.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QHash>
#include <QIcon>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeReply>;

// A reply, or none when the request failed (the window is gone).
template <typename Reply, typename Cookie>
Owned<Reply> replyOf(xcb_connection_t* connection, Cookie cookie,
                     Reply* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**))
{
    xcb_generic_error_t* error = nullptr;
    Owned<Reply> reply(read(connection, cookie, &error));
    if (error) {
        std::free(error);
        return nullptr;
    }
    return reply;
}

// A property read, kept in its reply (its bytes are read in place): its items when it exists with
// the type asked for (any type for XCB_GET_PROPERTY_TYPE_ANY); `failed` when the window was gone.
class Property {
public:
    Property(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
        : m_reply(replyOf(connection, cookie, &xcb_get_property_reply))
    {
    }

    [[nodiscard]] bool failed() const { return !m_reply; }
    [[nodiscard]] int format() const { return m_reply ? m_reply->format : 0; }

    [[nodiscard]] QByteArrayView bytes() const
    {
        const int length = m_reply ? xcb_get_property_value_length(m_reply.get()) : 0;
        if (length <= 0 || m_reply->type == XCB_NONE)
            return {};
        return {static_cast<const char*>(xcb_get_property_value(m_reply.get())), qsizetype(length)};
    }

    [[nodiscard]] std::span<const std::uint32_t> items(std::uint32_t wanted) const
    {
        if (format() != 32 || (wanted != XCB_GET_PROPERTY_TYPE_ANY && m_reply->type != wanted))
            return {};
        const QByteArrayView all = bytes();
        return {reinterpret_cast<const std::uint32_t*>(all.data()), std::size_t(all.size()) / 4};
    }

private:
    Owned<xcb_get_property_reply_t> m_reply;
};

xcb_get_property_cookie_t askProperty(xcb_connection_t* connection, std::uint32_t window, std::uint32_t property,
                                      std::uint32_t type, std::uint32_t units)
{
    return xcb_get_property(connection, 0, window, property, type, 0, units);
}

QString boundedText(QString text, int length)
{
    text.truncate(length);
    return text;
}

// The image of _NET_WM_ICON (width, height, then ARGB rows, repeated per size) whose larger side is
// nearest to `side`; an entry that claims more pixels than the property holds ends the walk. Read in
// place from the reply, which the image takes over when that size is most of it (the usual single
// size): no copy then. Otherwise only the chosen size is copied and the reply stays with the caller.
// When `previous` shows the same pixels it is returned instead: nothing is kept or copied.
QImage nearestIcon(Owned<xcb_get_property_reply_t>& reply, int side, const QImage& previous)
{
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const qsizetype count = xcb_get_property_value_length(reply.get()) / 4;
    qsizetype best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    qsizetype at = 0;
    while (at + 2 <= count) {
        const std::uint32_t width = items[at];
        const std::uint32_t height = items[at + 1];
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            qsizetype(width) * qsizetype(height) > count - at - 2)
            break;
        if (const int distance = std::abs(int(std::max(width, height)) - side); distance < bestDistance) {
            best = at;
            bestDistance = distance;
        }
        at += 2 + qsizetype(width) * qsizetype(height);
    }
    if (best < 0)
        return {};
    const int width = int(items[best]);
    const int height = int(items[best + 1]);
    const qsizetype pixels = qsizetype(width) * height;
    if (previous.width() == width && previous.height() == height && previous.format() == QImage::Format_ARGB32 &&
        previous.bytesPerLine() == qsizetype(width) * 4 &&
        std::memcmp(previous.constBits(), items + best + 2, std::size_t(pixels) * 4) == 0)
        return previous;
    if (2 * pixels >= count) {
        auto* first = reinterpret_cast<uchar*>(const_cast<std::uint32_t*>(items + best + 2));
        return QImage(first, width, height, qsizetype(width) * 4, QImage::Format_ARGB32,
                      [](void* owned) { std::free(owned); }, reply.release());
    }
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        std::copy_n(items + best + 2 + qsizetype(y) * width, width, reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

// The class of WM_CLASS ("instance\0class\0").
QString windowClass(const Property& property)
{
    if (property.format() != 8)
        return {};
    const QByteArrayView bytes = property.bytes();
    const qsizetype start = bytes.indexOf('\0') + 1;
    if (start == 0)
        return {};
    const QByteArrayView rest = bytes.sliced(start);
    const qsizetype end = rest.indexOf('\0');
    return QString::fromUtf8(end < 0 ? rest : rest.first(end));
}

// The process's name as the kernel keeps it, read without a QFile: a desktop lists a hundred programs.
QString commandOf(std::int32_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    char buffer[X11WindowList::maxOwnerLength];
    qsizetype length = 0;
    while (length < qsizetype(sizeof buffer)) {
        const ssize_t got = ::read(file, buffer + length, sizeof buffer - std::size_t(length));
        if (got <= 0)
            break;
        length += got;
    }
    ::close(file);
    return QString::fromUtf8(buffer, length).trimmed();
}

constexpr std::uint32_t listUnits = 65536;
constexpr std::uint32_t nameUnits = X11WindowList::maxTitleLength;  // 4 bytes a unit: room for UTF-8
constexpr std::uint32_t classUnits = X11WindowList::maxOwnerLength / 2;
constexpr std::uint32_t iconUnits = 4 * (2 + 256 * 256);  // a few sizes up to 256 pixels
// How long the answers of a read are awaited before they are read as they come.
constexpr int markPatienceMs = 1000;

}  // namespace

X11WindowList::X11WindowList()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = screens.data->root;
    m_markWindow = xcb_generate_id(m_connection);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_markWindow, m_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    static const char* const names[AtomCount] = {
        "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID",         "_NET_WM_WINDOW_TYPE",   "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE",      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_OPACITY",
        "_NET_WM_NAME",              "UTF8_STRING",         "_NET_WM_ICON",         "_CORVANE_WINDOW_LIST_MARK",
    };
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    for (int i = 0; i < AtomCount; ++i) {
        if (const Owned<xcb_intern_atom_reply_t> reply = replyOf(m_connection, cookies[i], &xcb_intern_atom_reply))
            m_atoms[i] = reply->atom;
    }

    // The atoms' answers came after the mark window was made: the listener can watch it now.
    xcb_connection_t* listener = xcb_connect(nullptr, nullptr);
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_connection_has_error(listener) && m_atoms[Mark] != XCB_ATOM_NONE)
        error = xcb_request_check(listener, xcb_change_window_attributes_checked(listener, m_markWindow,
                                                                                 XCB_CW_EVENT_MASK, &propertyChanges));
    if (xcb_connection_has_error(listener) || m_atoms[Mark] == XCB_ATOM_NONE || error)
        xcb_disconnect(listener);
    else
        m_listener = listener;
    std::free(error);
}

X11WindowList::~X11WindowList()
{
    if (m_listener)
        xcb_disconnect(m_listener);
    if (m_connection)
        xcb_disconnect(m_connection);  // takes the mark window with it
}

std::uint64_t X11WindowList::mark() const
{
    if (!m_listener || xcb_connection_has_error(m_connection))
        return 0;
    // A zero-length append changes nothing yet is announced.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_markWindow, m_atoms[Mark], XCB_ATOM_CARDINAL, 32, 0,
                        nullptr);
    xcb_flush(m_connection);
    return ++m_marksSent;
}

void X11WindowList::awaitMark(std::uint64_t mark) const
{
    const QDeadlineTimer deadline(markPatienceMs);
    while (m_listener && m_marksHeard < mark) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(m_listener)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == m_atoms[Mark])
                ++m_marksHeard;
            std::free(event);
            continue;
        }
        pollfd listening{xcb_get_file_descriptor(m_listener), POLLIN, 0};
        const int ready = xcb_connection_has_error(m_listener)
                              ? -1
                              : ::poll(&listening, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR && !xcb_connection_has_error(m_listener))
            continue;
        if (ready <= 0) {
            // Unheard (the mark window gone, say): answers are read as they come from now on, so a
            // lost mark costs one wait, not one every listing.
            xcb_disconnect(m_listener);
            m_listener = nullptr;
        }
    }
}

QList<ScreenWindow> X11WindowList::windows(const QList<ScreenDisplay>& displays) const
{
    QList<ScreenWindow> result;
    if (!m_connection)
        return result;

    // Bottom to top: the window manager's stacking list, else (no window manager) the root's children.
    // Both are asked at once, so a desktop without a window manager costs no further round trip.
    const xcb_get_property_cookie_t managedCookie =
        askProperty(m_connection, m_root, m_atoms[ClientListStacking], XCB_ATOM_WINDOW, listUnits);
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(m_connection, m_root);
    std::vector<std::uint32_t> stack;
    {
        const Property managed(m_connection, managedCookie);
        const std::span<const std::uint32_t> windows = managed.items(XCB_ATOM_WINDOW);
        stack.assign(windows.begin(), windows.end());
    }
    const bool rootChildren = stack.empty();
    if (!rootChildren) {
        xcb_discard_reply(m_connection, treeCookie.sequence);
    } else if (const Owned<xcb_query_tree_reply_t> tree = replyOf(m_connection, treeCookie, &xcb_query_tree_reply)) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        stack.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    // What decides whether a window is listed and whether its process's name is needed is asked
    // first: those names are read while the server still answers the rest.
    struct Asked {
        std::uint32_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t state, pid, windowClass;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t type, opacity, name, plainName;
    };
    std::vector<Asked> asked;
    asked.reserve(stack.size());
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        if (*it == m_markWindow)
            continue;
        Asked& one = asked.emplace_back();
        one.window = *it;
        one.attributes = xcb_get_window_attributes(m_connection, one.window);
        one.state = askProperty(m_connection, one.window, m_atoms[State], XCB_ATOM_ATOM, 64);
        one.pid = askProperty(m_connection, one.window, m_atoms[Pid], XCB_ATOM_CARDINAL, 1);
        one.windowClass = askProperty(m_connection, one.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classUnits);
    }
    // Small answers, thousands of them: each part is read once the server has given it all.
    const bool marked = asked.size() > 1;
    const std::uint64_t firstPart = marked ? mark() : 0;
    for (Asked& one : asked) {
        one.geometry = xcb_get_geometry(m_connection, one.window);
        // A child of the root is where its geometry says, inside its border: no translation to ask.
        one.position = rootChildren ? xcb_translate_coordinates_cookie_t{0}
                                    : xcb_translate_coordinates(m_connection, one.window, m_root, 0, 0);
        one.type = askProperty(m_connection, one.window, m_atoms[WindowType], XCB_ATOM_ATOM, 64);
        one.opacity = askProperty(m_connection, one.window, m_atoms[Opacity], XCB_ATOM_CARDINAL, 1);
        one.name = askProperty(m_connection, one.window, m_atoms[Name], m_atoms[Utf8String], nameUnits);
        one.plainName = askProperty(m_connection, one.window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, nameUnits / 4);
    }
    const std::uint64_t secondPart = marked ? mark() : 0;

    // What the first part tells of each window.
    struct Known {
        bool listed = false;
        bool overrideRedirect = false;
        std::optional<std::int32_t> pid;
        QString owner;
    };
    std::vector<Known> known(asked.size());
    QHash<std::int32_t, QString> commands;
    awaitMark(firstPart);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        // Every answer is taken, so none is left waiting on the connection.
        const Owned<xcb_get_window_attributes_reply_t> attributes =
            replyOf(m_connection, asked[i].attributes, &xcb_get_window_attributes_reply);
        const Property state(m_connection, asked[i].state);
        const Property pid(m_connection, asked[i].pid);
        const Property windowClassProperty(m_connection, asked[i].windowClass);
        if (!attributes || state.failed() || pid.failed() || windowClassProperty.failed())
            continue;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        if (const std::span<const std::uint32_t> states = state.items(XCB_ATOM_ATOM);
            std::find(states.begin(), states.end(), m_atoms[StateHidden]) != states.end())
            continue;
        Known& window = known[i];
        window.listed = true;
        window.overrideRedirect = attributes->override_redirect;
        if (const std::span<const std::uint32_t> pids = pid.items(XCB_ATOM_CARDINAL);
            !pids.empty() && pids.front() <= 0x7fffffffU)
            window.pid = std::int32_t(pids.front());
        window.owner = boundedText(windowClass(windowClassProperty), maxOwnerLength);
        if (window.owner.isEmpty() && window.pid) {
            // Read once a process: a program often has several windows.
            const auto found = commands.constFind(*window.pid);
            if (found != commands.cend()) {
                window.owner = *found;
            } else {
                window.owner = boundedText(commandOf(*window.pid), maxOwnerLength);
                commands.insert(*window.pid, window.owner);
            }
        }
    }

    awaitMark(secondPart);
    result.reserve(qsizetype(asked.size()));
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const Asked& one = asked[i];
        Known& window = known[i];
        const Owned<xcb_get_geometry_reply_t> geometry = replyOf(m_connection, one.geometry, &xcb_get_geometry_reply);
        const Owned<xcb_translate_coordinates_reply_t> position =
            rootChildren ? nullptr : replyOf(m_connection, one.position, &xcb_translate_coordinates_reply);
        const Property type(m_connection, one.type);
        const Property opacity(m_connection, one.opacity);
        const Property name(m_connection, one.name);
        const Property plainName(m_connection, one.plainName);

        // Gone while we looked, or gone half-way: left out rather than reported in part.
        if (!window.listed || !geometry || (!rootChildren && !position) || type.failed() || opacity.failed() ||
            name.failed() || plainName.failed())
            continue;

        ScreenWindow entry;
        entry.id = one.window;
        entry.pid = window.pid;
        const std::span<const std::uint32_t> types = type.items(XCB_ATOM_ATOM);
        const bool normal = types.empty() || types.front() == m_atoms[WindowTypeNormal] ||
                            types.front() == m_atoms[WindowTypeDialog];
        entry.layer = window.overrideRedirect || !normal ? 1 : 0;
        if (const std::span<const std::uint32_t> alpha = opacity.items(XCB_ATOM_CARDINAL); !alpha.empty())
            entry.alpha = double(alpha.front()) / double(0xffffffffU);

        const QPoint corner = position ? QPoint(position->dst_x, position->dst_y)
                                       : QPoint(geometry->x + geometry->border_width,
                                                geometry->y + geometry->border_width);
        const QRect pixels(corner, QSize(geometry->width, geometry->height));
        double scale = 1.0;
        QPoint origin;
        for (const ScreenDisplay& display : displays) {
            if (display.pixelFrame().contains(pixels.center())) {
                scale = display.scale;
                origin = display.frame.topLeft();
                break;
            }
        }
        entry.bounds = QRectF(origin.x() + (pixels.x() - origin.x()) / scale,
                              origin.y() + (pixels.y() - origin.y()) / scale, pixels.width() / scale,
                              pixels.height() / scale);

        entry.owner = std::move(window.owner);
        if (name.format() == 8)
            entry.title = boundedText(QString::fromUtf8(name.bytes()), maxTitleLength);
        if (entry.title.isEmpty() && plainName.format() == 8)
            entry.title = boundedText(QString::fromLatin1(plainName.bytes()), maxTitleLength);
        result.append(std::move(entry));
    }
    return result;
}

QHash<std::uint32_t, QImage> X11WindowList::icons(const QList<std::uint32_t>& windows, int side) const
{
    QHash<std::uint32_t, QImage> result;
    if (!m_connection)
        return result;
    // Icons are large answers, each sent in one piece: read as they come.
    std::vector<std::pair<std::uint32_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(std::size_t(windows.size()));
    for (const std::uint32_t window : windows) {
        if (window != 0)
            asked.emplace_back(window, askProperty(m_connection, window, m_atoms[Icon], XCB_ATOM_CARDINAL, iconUnits));
    }
    result.reserve(qsizetype(asked.size()));
    // Windows without an icon of their own: their class names one of the theme's, asked only for them.
    std::vector<std::pair<std::uint32_t, xcb_get_property_cookie_t>> classes;
    for (const auto& [window, cookie] : asked) {
        Owned<xcb_get_property_reply_t> icon = replyOf(m_connection, cookie, &xcb_get_property_reply);
        if (icon && icon->format == 32 && icon->type == XCB_ATOM_CARDINAL) {
            if (QImage image = nearestIcon(icon, side, m_lastIcons.value(window)); !image.isNull()) {
                result.insert(window, image);
                continue;
            }
        }
        classes.emplace_back(window, askProperty(m_connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classUnits));
    }
    if (classes.size() > 1)
        awaitMark(mark());
    for (const auto& [window, cookie] : classes) {
        const QString name = boundedText(windowClass(Property(m_connection, cookie)), maxOwnerLength).toLower();
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            result.insert(window, QIcon::fromTheme(name).pixmap(side, side).toImage());
    }
    if (windows.size() > 1)
        m_lastIcons = result;
    return result;
}

}  // namespace corvane
