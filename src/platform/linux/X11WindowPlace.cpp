#include "platform/WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>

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

}  // namespace corvane
