#pragma once

#include "foundation/Clock.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

struct _XDisplay;

namespace corvane {

// The desktop's background as desktops set it: the pixmap named by _XROOTPMAP_ID (else ESETROOT_PMAP_ID),
// tiled from the root's origin, else the root's own background, read through a window that shows it
// (where top-levels are redirected). One instance serves the pictures of one recording: the background is
// read when first painted and kept, and read again only when the desktop says it changed (a root property
// above or _XSETROOT_ID changed, once watch() asked for them) or, for the root's own background, once the
// copy is older than rereadAfter: a desktop may set that with no word at all (xsetroot -solid does).
// Not thread-safe: one connection's thread.
class X11RootBackground {
public:
    explicit X11RootBackground(Clock& clock = Clock::system()) : m_clock(clock) {}

    static constexpr std::chrono::seconds rereadAfter{5};

    // Asks the server for the root's property changes on this connection; before the first paint, so that
    // no change after the read is missed.
    void watch(_XDisplay* display);
    // Takes the events the connection has received (only watch() asks for any): a desktop's word that the
    // background changed makes the next paint read it again.
    void takeEvents(_XDisplay* display);

    // Paints the background within `region`'s rectangles into `pixels` (32 bits a pixel, blue first) of
    // the root rectangle `rect`. A read takes `area` of the root's own background (a recording's whole
    // picture, so that a window of ours that moves finds it read). False when nothing could be read.
    bool paint(_XDisplay* display, std::uint8_t* pixels, int stride, const QRect& rect, const QList<QRect>& region,
               const QRect& area, const std::function<bool()>& failed);

    // How many times it read the background from the server.
    [[nodiscard]] int reads() const { return m_reads; }

private:
    bool read(_XDisplay* display, const QRect& area, const std::function<bool()>& failed);

    Clock& m_clock;
    std::vector<unsigned long> m_announcing;  // the root properties whose change is the desktop's word
    // The copy: m_pixels holds the root's pixels from m_corner on, m_width a line, repeated every m_tile
    // from the root's origin; it stands for m_covers. A background of one colour is kept as one pixel.
    std::vector<std::uint32_t> m_pixels;
    int m_width = 0;
    QPoint m_corner;
    QSize m_tile;
    QRect m_covers;
    bool m_fromPixmap = false;
    bool m_changed = false;
    std::uint64_t m_readAt = 0;
    int m_reads = 0;
};

}  // namespace corvane
