#pragma once

#include "platform/BrowserTabs.h"

#include <QString>

namespace corvane {

// Reads a browser's windows through the accessibility bus: each window's name, the names of the page
// tabs in its tab lists and the name and address of every web document it holds, the background tabs'
// as well where the browser keeps them in its tree (Firefox does; Chromium with its renderer
// accessibility on). The browser is the program on the bus whose process is in the holder's process
// tree. Each call opens its own connection; a browser that keeps no tree there gives nothing.
class AtspiBrowserTabs final : public BrowserTabs {
public:
    // busAddress empty: the session's accessibility bus.
    explicit AtspiBrowserTabs(QString busAddress = {}) : m_busAddress(std::move(busAddress)) {}

    [[nodiscard]] QList<Page> pages(std::int32_t pid, const QString& appKey) override;
    [[nodiscard]] bool isTrusted() override { return true; }

    static constexpr int depthLimit = 9;

private:
    QString m_busAddress;
};

// The accessibility tree's pages first, then the window titles (and the addresses the focus follower
// saw) of the X11 reader, so a browser that keeps no tree still has its active tabs read.
class DesktopBrowserTabs final : public BrowserTabs {
public:
    DesktopBrowserTabs(std::unique_ptr<BrowserTabs> tree, std::unique_ptr<BrowserTabs> windows)
        : m_tree(std::move(tree)), m_windows(std::move(windows))
    {
    }
    [[nodiscard]] QList<Page> pages(std::int32_t pid, const QString& appKey) override
    {
        return withoutDuplicates(m_tree->pages(pid, appKey) + m_windows->pages(pid, appKey));
    }
    [[nodiscard]] bool isTrusted() override { return m_windows->isTrusted(); }

private:
    std::unique_ptr<BrowserTabs> m_tree;
    std::unique_ptr<BrowserTabs> m_windows;
};

}  // namespace corvane
