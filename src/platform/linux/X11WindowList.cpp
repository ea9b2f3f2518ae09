#include "platform/linux/X11WindowList.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QString>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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

// What a property read gives: its bytes when it exists with the type asked for (any type for
// XCB_GET_PROPERTY_TYPE_ANY); `failed` when the window was gone.
struct Property {
    bool failed = false;
    std::uint32_t type = XCB_NONE;
    int format = 0;
    QByteArray bytes;

    [[nodiscard]] QList<std::uint32_t> items(std::uint32_t wanted) const
    {
        QList<std::uint32_t> values;
        if (format != 32 || (wanted != XCB_GET_PROPERTY_TYPE_ANY && type != wanted))
            return values;
        const auto* data = reinterpret_cast<const std::uint32_t*>(bytes.constData());
        values = QList<std::uint32_t>(data, data + bytes.size() / 4);
        return values;
    }
};

xcb_get_property_cookie_t askProperty(xcb_connection_t* connection, std::uint32_t window, std::uint32_t property,
                                      std::uint32_t type, std::uint32_t units)
{
    return xcb_get_property(connection, 0, window, property, type, 0, units);
}

Property takeProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    Property property;
    const Owned<xcb_get_property_reply_t> reply = replyOf(connection, cookie, &xcb_get_property_reply);
    if (!reply) {
        property.failed = true;
        return property;
    }
    property.type = reply->type;
    property.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->type != XCB_NONE && length > 0)
        property.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    return property;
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
QImage nearestIcon(Owned<xcb_get_property_reply_t>& reply, int side)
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
    if (property.format != 8)
        return {};
    const QList<QByteArray> parts = property.bytes.split('\0');
    return parts.size() > 1 ? QString::fromUtf8(parts[1]) : QString();
}

constexpr std::uint32_t listUnits = 65536;
constexpr std::uint32_t nameUnits = X11WindowList::maxTitleLength;  // 4 bytes a unit: room for UTF-8
constexpr std::uint32_t classUnits = X11WindowList::maxOwnerLength / 2;
constexpr std::uint32_t iconUnits = 4 * (2 + 256 * 256);  // a few sizes up to 256 pixels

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
    static const char* const names[AtomCount] = {
        "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID",         "_NET_WM_WINDOW_TYPE",   "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE",      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_OPACITY",
        "_NET_WM_NAME",              "UTF8_STRING",         "_NET_WM_ICON",
    };
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    for (int i = 0; i < AtomCount; ++i) {
        if (const Owned<xcb_intern_atom_reply_t> reply = replyOf(m_connection, cookies[i], &xcb_intern_atom_reply))
            m_atoms[i] = reply->atom;
    }
}

X11WindowList::~X11WindowList()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

QList<ScreenWindow> X11WindowList::windows(const QList<ScreenDisplay>& displays) const
{
    QList<ScreenWindow> result;
    if (!m_connection)
        return result;

    // Bottom to top: the window manager's stacking list, else (no window manager) the root's children.
    QList<std::uint32_t> stack =
        takeProperty(m_connection, askProperty(m_connection, m_root, m_atoms[ClientListStacking], XCB_ATOM_WINDOW,
                                               listUnits))
            .items(XCB_ATOM_WINDOW);
    if (stack.isEmpty()) {
        if (const Owned<xcb_query_tree_reply_t> tree =
                replyOf(m_connection, xcb_query_tree(m_connection, m_root), &xcb_query_tree_reply)) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            stack = QList<std::uint32_t>(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }

    struct Asked {
        std::uint32_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t state, pid, type, opacity, name, windowClass, plainName;
    };
    // Everything is asked at once; the answers are read in the same order.
    std::vector<Asked> asked;
    asked.reserve(std::size_t(stack.size()));
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        const std::uint32_t window = *it;
        asked.push_back({window,
                         xcb_get_window_attributes(m_connection, window),
                         xcb_get_geometry(m_connection, window),
                         xcb_translate_coordinates(m_connection, window, m_root, 0, 0),
                         askProperty(m_connection, window, m_atoms[State], XCB_ATOM_ATOM, 64),
                         askProperty(m_connection, window, m_atoms[Pid], XCB_ATOM_CARDINAL, 1),
                         askProperty(m_connection, window, m_atoms[WindowType], XCB_ATOM_ATOM, 64),
                         askProperty(m_connection, window, m_atoms[Opacity], XCB_ATOM_CARDINAL, 1),
                         askProperty(m_connection, window, m_atoms[Name], m_atoms[Utf8String], nameUnits),
                         askProperty(m_connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classUnits),
                         askProperty(m_connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, nameUnits / 4)});
    }

    QHash<std::int32_t, QString> commands;
    for (const Asked& one : asked) {
        // Every answer is taken, so none is left waiting on the connection.
        const Owned<xcb_get_window_attributes_reply_t> attributes =
            replyOf(m_connection, one.attributes, &xcb_get_window_attributes_reply);
        const Owned<xcb_get_geometry_reply_t> geometry = replyOf(m_connection, one.geometry, &xcb_get_geometry_reply);
        const Owned<xcb_translate_coordinates_reply_t> position =
            replyOf(m_connection, one.position, &xcb_translate_coordinates_reply);
        const Property state = takeProperty(m_connection, one.state);
        const Property pid = takeProperty(m_connection, one.pid);
        const Property type = takeProperty(m_connection, one.type);
        const Property opacity = takeProperty(m_connection, one.opacity);
        const Property name = takeProperty(m_connection, one.name);
        const Property windowClassProperty = takeProperty(m_connection, one.windowClass);
        const Property plainName = takeProperty(m_connection, one.plainName);

        // Gone while we looked, or gone half-way: left out rather than reported in part.
        if (!attributes || !geometry || !position || state.failed || pid.failed || type.failed || opacity.failed ||
            name.failed || windowClassProperty.failed || plainName.failed)
            continue;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        if (state.items(XCB_ATOM_ATOM).contains(m_atoms[StateHidden]))
            continue;

        ScreenWindow entry;
        entry.id = one.window;
        if (const QList<std::uint32_t> pids = pid.items(XCB_ATOM_CARDINAL); !pids.isEmpty() && pids.first() <= 0x7fffffffU)
            entry.pid = std::int32_t(pids.first());
        const QList<std::uint32_t> types = type.items(XCB_ATOM_ATOM);
        const bool normal = types.isEmpty() || types.first() == m_atoms[WindowTypeNormal] ||
                            types.first() == m_atoms[WindowTypeDialog];
        entry.layer = attributes->override_redirect || !normal ? 1 : 0;
        if (const QList<std::uint32_t> alpha = opacity.items(XCB_ATOM_CARDINAL); !alpha.isEmpty())
            entry.alpha = double(alpha.first()) / double(0xffffffffU);

        const QRect pixels(position->dst_x, position->dst_y, geometry->width, geometry->height);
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

        entry.owner = boundedText(windowClass(windowClassProperty), maxOwnerLength);
        if (entry.owner.isEmpty() && entry.pid) {
            // Read once a process: a program often has several windows.
            const auto known = commands.constFind(*entry.pid);
            if (known != commands.cend()) {
                entry.owner = *known;
            } else {
                QFile comm(u"/proc/%1/comm"_s.arg(*entry.pid));
                if (comm.open(QIODevice::ReadOnly))
                    entry.owner = boundedText(QString::fromUtf8(comm.read(maxOwnerLength)).trimmed(), maxOwnerLength);
                commands.insert(*entry.pid, entry.owner);
            }
        }
        if (name.format == 8)
            entry.title = boundedText(QString::fromUtf8(name.bytes), maxTitleLength);
        if (entry.title.isEmpty() && plainName.format == 8)
            entry.title = boundedText(QString::fromLatin1(plainName.bytes), maxTitleLength);
        result.append(entry);
    }
    return result;
}

QHash<std::uint32_t, QImage> X11WindowList::icons(const QList<std::uint32_t>& windows, int side) const
{
    QHash<std::uint32_t, QImage> result;
    if (!m_connection)
        return result;
    std::vector<std::pair<std::uint32_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(std::size_t(windows.size()));
    for (const std::uint32_t window : windows) {
        if (window != 0)
            asked.emplace_back(window, askProperty(m_connection, window, m_atoms[Icon], XCB_ATOM_CARDINAL, iconUnits));
    }
    // Windows without an icon of their own: their class names one of the theme's, asked only for them.
    std::vector<std::pair<std::uint32_t, xcb_get_property_cookie_t>> classes;
    for (const auto& [window, cookie] : asked) {
        Owned<xcb_get_property_reply_t> icon = replyOf(m_connection, cookie, &xcb_get_property_reply);
        if (icon && icon->format == 32 && icon->type == XCB_ATOM_CARDINAL) {
            if (QImage image = nearestIcon(icon, side); !image.isNull()) {
                result.insert(window, image);
                continue;
            }
        }
        classes.emplace_back(window, askProperty(m_connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classUnits));
    }
    for (const auto& [window, cookie] : classes) {
        const QString name = boundedText(windowClass(takeProperty(m_connection, cookie)), maxOwnerLength).toLower();
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            result.insert(window, QIcon::fromTheme(name).pixmap(side, side).toImage());
    }
    return result;
}

}  // namespace corvane
