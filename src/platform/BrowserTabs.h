#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// What a running browser shows: its window titles, tab titles and web pages. The meeting detector reads
// them when a browser process opens the microphone, to find the call among them. Reading blocks on
// another program's answers, so it is called off the GUI thread; an implementation keeps no state of its
// own between calls and may be called from several threads at once.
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

// The addresses that browsers' address bars showed, by browser process and window title, as the focus
// follower last read them. A window's address is only used while the window still has the title it had
// then: a title that changed since means another tab, whose address is not known. Shared between the
// thread that reads them and the readers of pages; bounded in processes, windows and text.
class BrowserAddresses {
public:
    static constexpr qsizetype processLimit = 32;
    static constexpr qsizetype windowLimit = 16;  // per process
    static constexpr qsizetype textLimit = 2048;  // characters of a title or an address

    // The one the focus follower fills.
    [[nodiscard]] static BrowserAddresses& shared();

    // service: the process's name on the accessibility bus, for forget().
    void remember(std::int32_t pid, const QString& service, const QString& windowTitle, const QUrl& url);
    // The process left the bus.
    void forget(const QString& service);
    // The address of the window with this title in one of these processes.
    [[nodiscard]] std::optional<QUrl> address(const QSet<std::int32_t>& pids, const QString& windowTitle) const;
    [[nodiscard]] bool knows(std::int32_t pid) const;

    // An address bar's text as a web address: "https://…" or "http://…" as it stands, a bare
    // "host.domain/path" (the scheme hidden by the browser) as https; anything else (a search, another
    // scheme, a host without a dot, a user name) is none. Query and fragment are dropped.
    [[nodiscard]] static std::optional<QUrl> fromAddressBar(const QString& text);

private:
    struct Window {
        QString title;
        QUrl url;
    };
    struct Process {
        std::int32_t pid = 0;
        QString service;
        QList<Window> windows;  // newest last
    };

    mutable std::mutex m_mutex;
    QList<Process> m_processes;  // most recently read last
};

// The desktop's reader: the browser's tabs and pages from the accessibility bus where it keeps them
// there, and the X11 window titles, with the addresses in BrowserAddresses::shared(), as well.
[[nodiscard]] std::unique_ptr<BrowserTabs> makeBrowserTabs();

}  // namespace corvane
