#pragma once

#include "platform/BrowserTabs.h"

#include <QSet>

namespace corvane {

// Reads the titles of the browser's top-level windows: a window shows its active tab's title, which is
// enough for the title rules. The windows are those of the browser's process tree (from the holder up
// through parents running the same executable, then every descendant), matched by _NET_WM_PID; when none
// carries such a pid, those whose WM_CLASS names the browser. Each call opens its own connection. A window
// whose address bar the focus follower read under the window's present title gets that address.
class X11BrowserTabs final : public BrowserTabs {
public:
    // display: as for xcb_connect; empty means the session's ($DISPLAY).
    explicit X11BrowserTabs(QByteArray display = {}, const BrowserAddresses& addresses = BrowserAddresses::shared())
        : m_display(std::move(display)), m_addresses(addresses)
    {
    }

    [[nodiscard]] QList<Page> pages(std::int32_t pid, const QString& appKey) override;
    [[nodiscard]] bool isTrusted() override;

    // The holder's process tree as /proc shows it now.
    [[nodiscard]] static QSet<std::int32_t> processTree(std::int32_t pid);

private:
    QByteArray m_display;
    const BrowserAddresses& m_addresses;
};

}  // namespace corvane
