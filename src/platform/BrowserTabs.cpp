/*
 * Filters repeated pages and keeps a small record, shared between threads, of the address each
 * browser window last showed. remember() files an address under process and window title,
 * address() finds it again by the exact title, and forget() drops a process by its service name. A
 * mutex guards the record, and fromAddressBar, which turns typed text into an address, needs no
 * lock.
 */
#include "platform/BrowserTabs.h"

#include <QSet>

#include <algorithm>

namespace corvane {

QList<BrowserTabs::Page> BrowserTabs::withoutDuplicates(const QList<Page>& pages)
{
    QSet<QString> seen;
    QList<Page> kept;
    for (const Page& page : pages) {
        const QString key = page.title + u'|' + (page.url ? page.url->toString(QUrl::FullyEncoded) : QString());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept << page;
    }
    return kept;
}

}  // namespace corvane

namespace corvane {

BrowserAddresses& BrowserAddresses::shared()
{
    // Built on the first call; the language makes that safe even when two threads call at once.
    static BrowserAddresses addresses;
    return addresses;
}

void BrowserAddresses::remember(std::int32_t pid, const QString& service, const QString& windowTitle, const QUrl& url)
{
    if (pid < 1 || windowTitle.isEmpty() || windowTitle.size() > textLimit || !url.isValid())
        return;
    const std::lock_guard lock(m_mutex);
    Process process;
    for (qsizetype i = 0; i < m_processes.size(); ++i) {
        if (m_processes[i].pid == pid) {
            // Taken out here and appended again below, so the list runs from the least to the most
            // recently read. The limit then drops from the front: a 33rd process pushes out the
            // one read longest ago.
            process = m_processes.takeAt(i);
            break;
        }
    }
    process.pid = pid;
    process.service = service;
    // A title seen before is replaced, not added twice, so address() can't return its older
    // address.
    process.windows.removeIf([&](const Window& window) { return window.title == windowTitle; });
    process.windows << Window{windowTitle, url};
    while (process.windows.size() > windowLimit)
        process.windows.removeFirst();
    m_processes << process;
    while (m_processes.size() > processLimit)
        m_processes.removeFirst();
}

void BrowserAddresses::forget(const QString& service)
{
    const std::lock_guard lock(m_mutex);
    m_processes.removeIf([&](const Process& process) { return process.service == service; });
}

std::optional<QUrl> BrowserAddresses::address(const QSet<std::int32_t>& pids, const QString& windowTitle) const
{
    const std::lock_guard lock(m_mutex);
    for (const Process& process : m_processes) {
        if (!pids.contains(process.pid))
            continue;
        for (const Window& window : process.windows) {
            if (window.title == windowTitle)
                return window.url;
        }
    }
    return std::nullopt;
}

bool BrowserAddresses::knows(std::int32_t pid) const
{
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_processes.cbegin(), m_processes.cend(), [pid](const Process& process) { return process.pid == pid; });
}

std::optional<QUrl> BrowserAddresses::fromAddressBar(const QString& text)
{
    const QString trimmed = text.trimmed();
    // A space marks a search, not an address.
    if (trimmed.isEmpty() || trimmed.size() > textLimit || trimmed.contains(u' '))
        return std::nullopt;
    const bool hasScheme = trimmed.startsWith(u"https://", Qt::CaseInsensitive) || trimmed.startsWith(u"http://", Qt::CaseInsensitive);
    if (!hasScheme && trimmed.contains(u"://"))
        return std::nullopt;
    const QUrl url(hasScheme ? trimmed : QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    const QString host = url.host(QUrl::FullyEncoded);
    // The host needs an inner dot: "localhost" gives nothing, while "host.domain/a?b#c" is read as
    // https and ends up with the path /a alone.
    if (!url.isValid() || host.isEmpty() || !host.contains(u'.') || host.startsWith(u'.') || host.endsWith(u'.'))
        return std::nullopt;
    if (!url.userInfo().isEmpty())
        return std::nullopt;  // never keep a password someone typed into the bar
    // Only the host is of use; a meeting's passcode in the query is not kept.
    QUrl kept = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return kept;
}

}  // namespace corvane
