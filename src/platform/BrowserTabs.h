#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

// What a running browser shows: its window titles, tab titles and web pages. The meeting detector reads
// them when a browser process opens the microphone, to find the call among them. Reading blocks on
// another program's answers, so it is called off the GUI thread; an implementation keeps no state between
// calls and may be called from several threads at once.
class BrowserTabs {
public:
    // A window title, a tab name or a web page (title, possibly empty, with its address).
    struct Page {
        QString title;
        std::optional<QUrl> url;
        friend bool operator==(const Page&, const Page&) = default;
    };

    // Walks stop after this many windows or elements.
    static constexpr int elementBudget = 3000;

    virtual ~BrowserTabs() = default;

    // The pages of the browser whose process pid holds the microphone; appKey is the identity key of the
    // browser's program (its lower-cased executable name on Linux). In reading order, without duplicates
    // (same title and address); empty when nothing can be read.
    [[nodiscard]] virtual QList<Page> pages(std::int32_t pid, const QString& appKey) = 0;
    // Whether this process can read other programs' windows at all; an empty read is told apart by it.
    [[nodiscard]] virtual bool isTrusted() = 0;

    // Keeps the first page of each title and address, in order.
    [[nodiscard]] static QList<Page> withoutDuplicates(const QList<Page>& pages);
};

// The X11 window-title reader, on its own connection to the display of the session.
[[nodiscard]] std::unique_ptr<BrowserTabs> makeBrowserTabs();

}  // namespace corvane
