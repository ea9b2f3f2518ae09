#include "platform/BrowserTabs.h"

#include <QSet>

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
