/*
 * Connects to the X server over XCB, builds the core keyboard's keymap with xkbcommon, and looks
 * up the character of a key in it. Construction tries to connect, and a lookup without a
 * connection tries again. Once connected, a socket notifier drives the event reader, which
 * rebuilds the keymap or only switches the group. Losing the server drops connection, notifier and
 * layout together, so a later lookup starts afresh.
 */
#include "platform/linux/X11KeyboardLayout.h"

#include "platform/linux/XkbKeyboardLayout.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit"; C++ reserves the word.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace corvane {
namespace {

// The fields every XKB event starts with.
struct XkbEventHeader {
    // Received events are cast to this type, so field order and sizes must match the wire: xkbType
    // is byte 1, before the sequence number.
    std::uint8_t responseType;
    std::uint8_t xkbType;
    std::uint16_t sequence;
    xcb_timestamp_t time;
    std::uint8_t deviceId;
};

}  // namespace

X11KeyboardLayout::X11KeyboardLayout(QObject* parent) : QObject(parent)
{
    connectToServer();
}

X11KeyboardLayout::~X11KeyboardLayout()
{
    disconnectFromServer();
}

std::optional<QString> X11KeyboardLayout::character(std::int64_t keyCode) const
{
    // Labels are asked for rarely, so trying a display that was missing before costs little.
    if (!m_connection)
        const_cast<X11KeyboardLayout*>(this)->connectToServer();
    // A connection alone is not enough: the layout stays null when the keymap could not be built.
    if (!m_layout)
        return std::nullopt;
    return m_layout->character(keyCode);
}

bool X11KeyboardLayout::connectToServer()
{
    if (m_connection)
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through an error state, not a null pointer, and the failed
    // connection must still be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint8_t eventBase = 0;
    std::uint8_t errorBase = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &eventBase,
                                     &errorBase)) {
        xcb_disconnect(connection);
        return false;
    }
    // Stored only after XKB is set up, so a non-null m_connection means later calls can use XKB on
    // it.
    m_connection = connection;
    m_xkbEventBase = eventBase;
    m_device = xkb_x11_get_core_keyboard_device_id(connection);

    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY
                                     | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
                                       | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS
                                       | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS
                                       | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Only group changes are selected, so pressing Shift sends no state event. The affect mask
    // names the bits to change and the details mask their new values; equal masks switch them on.
    details.affectState = XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH
                          | XCB_XKB_STATE_PART_GROUP_LOCK;
    details.stateDetails = details.affectState;
    // Selecting before reloadKeymap() reads the map makes the server report any change that
    // follows the read.
    xcb_xkb_select_events_aux(connection, static_cast<xcb_xkb_device_spec_t>(m_device), events, 0, 0, mapParts,
                              mapParts, &details);
    xcb_flush(connection);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyboardLayout::readEvents);
    reloadKeymap();
    return true;
}

void X11KeyboardLayout::disconnectFromServer()
{
    // The notifier goes first, because xcb_disconnect closes the descriptor it watches.
    delete m_notifier;
    m_notifier = nullptr;
    m_layout.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

void X11KeyboardLayout::reloadKeymap()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, m_connection, m_device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::uint32_t group = 0;
    if (keymap) {
        xkb_state* state = xkb_x11_state_new_from_device(keymap, m_connection, m_device);
        if (state) {
            // The effective group combines the base, latched and locked groups; without a state,
            // group 0 stands.
            group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
            xkb_state_unref(state);
        }
    }
    xkb_context_unref(context);
    // A failed build clears the old layout, while a failed context above leaves it in place.
    m_layout = keymap ? std::make_unique<XkbKeyboardLayout>(keymap, group) : nullptr;
}

void X11KeyboardLayout::readEvents()
{
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client: with base 85, 213 & 0x7f is also 85.
        // XKB events share this one code, and xkbType tells them apart.
        if ((event->response_type & 0x7f) == m_xkbEventBase) {
            const auto* header = reinterpret_cast<const XkbEventHeader*>(event);
            if (header->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || header->xkbType == XCB_XKB_MAP_NOTIFY) {
                reloadKeymap();
                changed = true;
            } else if (header->xkbType == XCB_XKB_STATE_NOTIFY && m_layout) {
                const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                // Parts can change while their sum does not, such as base 0 to 1 with locked 1 to
                // 0; that emits nothing.
                if (m_layout->group() != state->group) {
                    m_layout->setGroup(state->group);
                    changed = true;
                }
            }
        }
        std::free(event);
    }
    // Polling returns null for an empty queue and for a broken connection alike, so the error is
    // checked after the loop.
    if (xcb_connection_has_error(m_connection)) {
        // The server went away: name no keys until a display is back.
        disconnectFromServer();
        changed = true;
    }
    if (changed)
        Q_EMIT layoutChanged();
}

const KeyboardLayout& KeyboardLayout::current()
{
    static X11KeyboardLayout layout;
    return layout;
}

}  // namespace corvane
