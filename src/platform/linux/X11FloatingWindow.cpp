/*
 * Sets the window manager hints of a floating window and tells whether a compositor runs, over the
 * X connection that Qt already holds. On another platform there is no such connection: the two
 * setters then do nothing and the compositor counts as running.
 */
#include "platform/FloatingWindow.h"

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace corvane::FloatingWindow {
namespace {

// The connection stays Qt's: callers must not close it.
xcb_connection_t* x11Connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, qstrlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

}  // namespace

void keepOnEveryDesktop(QWidget& window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // winId creates the native window when there is none yet, so the properties have something to
    // sit on.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t states[] = {internAtom(connection, "_NET_WM_STATE_STICKY"),
                                 internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    // Replaces the whole list of states. Window managers read this property when a window is
    // mapped; for one already shown they expect a client message instead, so this belongs before
    // showing.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, internAtom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 3, states);
    // All bits set is the window manager convention for every desktop.
    const quint32 allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, internAtom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // xcb only queues requests that have no reply; the flush sends them now.
    xcb_flush(connection);
}

// Rewrites the window's protocol list without the entry that lets the window manager offer it the
// focus; the other protocols, such as closing, keep working.
void refuseFocusOffers(QWidget& window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t protocolsAtom = internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t takeFocus = internAtom(connection, "WM_TAKE_FOCUS");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, protocolsAtom, XCB_ATOM_ATOM, 0, 32), nullptr);
    // A window without the list has format 0 and is left as it is.
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        std::vector<xcb_atom_t> kept;
        // The length is in bytes: 12 bytes are three atoms, and if one is the focus offer, two are
        // written back.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            if (atoms[i] != takeFocus)
                kept.push_back(atoms[i]);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocolsAtom, XCB_ATOM_ATOM, 32,
                            quint32(kept.size()), kept.data());
    }
    free(reply);
    xcb_flush(connection);
}

bool compositorRunning()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return true;
    // A compositing manager owns a selection named after its screen; this one is screen 0's. An
    // unowned selection or a failed request reads as no compositor.
    const xcb_atom_t selection = internAtom(connection, "_NET_WM_CM_S0");
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    free(reply);
    return owned;
}

}  // namespace corvane::FloatingWindow
