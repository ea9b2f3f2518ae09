#pragma once

#include "platform/ScreenSource.h"

#include <QHash>
#include <QImage>
#include <QList>

#include <cstdint>

typedef struct xcb_connection_t xcb_connection_t;

namespace corvane {

// The top-level windows of the X server and their icons, read on a connection of its own with every
// request of a read sent before the first answer is awaited: a desktop of two hundred windows costs
// a few round trips, not a few thousand. Small answers are read a part at a time, each once the
// server has given it all (see awaitMark()). A window that goes while it is read is left out (its
// requests answer with an error; nothing else reacts). Main thread, like the screen source.
class X11WindowList {
public:
    X11WindowList();
    ~X11WindowList();
    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    [[nodiscard]] bool isOpen() const { return m_connection != nullptr; }
    // Visible windows, front to back, with their bounds in points of the displays given.
    [[nodiscard]] QList<ScreenWindow> windows(const QList<ScreenDisplay>& displays) const;
    // Each window's _NET_WM_ICON nearest `side` pixels, else the theme's icon named after its
    // lower-cased WM_CLASS; windows without either are left out.
    [[nodiscard]] QHash<std::uint32_t, QImage> icons(const QList<std::uint32_t>& windows, int side) const;

    // Other programs name their windows and classes: what we show stays bounded.
    static constexpr int maxTitleLength = 512;
    static constexpr int maxOwnerLength = 128;

private:
    // Marks the end of the requests sent so far on the list's connection; 0 when marks can't be heard.
    [[nodiscard]] std::uint64_t mark() const;
    // Returns once the server has answered every request sent before `mark`, without reading the
    // list's connection: read while the server still answers, each small answer travels alone and
    // wakes us, which costs several times what the server takes; once it is done its answers come
    // in a few large writes. A mark is a property change on a window of ours that a second
    // connection listens to, as the server handles a connection's requests in order. Gives up after
    // a while, and then for good (the answers are then read as they come).
    void awaitMark(std::uint64_t mark) const;

    enum Atom {
        ClientListStacking,
        Pid,
        WindowType,
        WindowTypeNormal,
        WindowTypeDialog,
        State,
        StateHidden,
        Opacity,
        Name,
        Utf8String,
        Icon,
        Mark,
        AtomCount
    };

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_atoms[AtomCount] = {};
    mutable xcb_connection_t* m_listener = nullptr;  // hears the marks; gone once one went unheard
    std::uint32_t m_markWindow = 0;          // unmapped, input only
    mutable std::uint64_t m_marksSent = 0;
    mutable std::uint64_t m_marksHeard = 0;
    // The icons of the last listing: an icon read again with the same pixels is shared, not kept twice.
    mutable QHash<std::uint32_t, QImage> m_lastIcons;
};

}  // namespace corvane
