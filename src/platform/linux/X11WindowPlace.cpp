#include "platform/WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace corvane {

std::optional<QPoint> serverFrameOf(const QWidget& window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    auto top = static_cast<xcb_window_t>(window.internalWinId());
    if (!connection || top == 0)
        return std::nullopt;
    // The root's child that holds the window: the window manager's frame, or the window itself.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
        if (!tree)
            return std::nullopt;
        const bool topLevel = tree->parent == tree->root || tree->parent == XCB_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (topLevel)
            break;
        top = parent;
    }
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr);
    if (!geometry)
        return std::nullopt;
    const QPoint native(geometry->x, geometry->y);
    std::free(geometry);
    // Device pixels to Qt's: a screen keeps its top left corner and scales what lies beyond it.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(logical.topLeft(), logical.size() * ratio).contains(native))
            return logical.topLeft() + (native - logical.topLeft()) / ratio;
    }
    return native;
}

bool restoreFrameTo(const QWidget& window, const QRect& frame)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const auto own = static_cast<xcb_window_t>(window.internalWinId());
    const xcb_setup_t* setup = connection ? xcb_get_setup(connection) : nullptr;
    if (!setup || own == 0)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const auto atom = [connection](std::string_view name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    };
    const auto send = [&](xcb_atom_t type, std::array<uint32_t, 5> data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = own;
        message.type = type;
        std::copy(data.begin(), data.end(), message.data.data32);
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    };
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t moveResize = atom("_NET_MOVERESIZE_WINDOW");
    if (state == XCB_ATOM_NONE || moveResize == XCB_ATOM_NONE)
        return false;
    // Qt's pixels to the device's, as serverFrameOf reads them back.
    QPoint corner = frame.topLeft();
    qreal ratio = 1;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(corner)) {
            ratio = screen->devicePixelRatio();
            corner = screen->geometry().topLeft() + (corner - screen->geometry().topLeft()) * ratio;
            break;
        }
    }
    // Out of the maximised state first (removing it; from an application): Qt asks only when its own
    // record of the state differs, and a maximised window does not move.
    send(state, {0, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0});
    // North-west gravity: the corner given is the frame's; x, y, width and height given; from an
    // application.
    send(moveResize, {XCB_GRAVITY_NORTH_WEST | (0xFu << 8) | (1u << 12), uint32_t(corner.x()), uint32_t(corner.y()),
                      uint32_t(qRound(frame.width() * ratio)), uint32_t(qRound(frame.height() * ratio))});
    xcb_flush(connection);
    return true;
}

}  // namespace corvane
