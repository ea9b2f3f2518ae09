#pragma once

#include "library/MediaRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace corvane {

class MediaLibrary;

// One item someone sent through a request link: a record and the library holding it.
struct ReceivedItem {
    MediaLibrary* store = nullptr;
    mutable qsizetype index = 0;  // in the library's records: where the record was last seen
    QString id;

    // The record of that id: at `index` while the library keeps its order, else looked for; an empty
    // record once the library no longer holds it.
    [[nodiscard]] const MediaRecord& record() const;
};

// The items received through request links across both libraries, newest first; at equal dates the
// screenshots come before the recordings and each library's own order decides within it. Worked
// out once per change of the libraries, and grouped by the slug the records carry, so a page of many
// links asks for its items without filtering every record for every link.
class RequestReceived {
public:
    RequestReceived() = default;
    // `before`, the items as they were, lets one arrival or one removal skip the regrouping.
    RequestReceived(MediaLibrary& screenshots, MediaLibrary& recordings, const RequestReceived* before = nullptr);

    [[nodiscard]] const QList<ReceivedItem>& all() const { return m_all; }
    // The items whose request is exactly the slug, in the order of all().
    [[nodiscard]] QList<ReceivedItem> of(const QString& slug) const;
    [[nodiscard]] QStringList idsOf(const QString& slug) const;
    [[nodiscard]] qsizetype countOf(const QString& slug) const { return m_bySlug.value(slug).size(); }
    // How many of the link's items are not in `seen`.
    [[nodiscard]] int fresh(const QString& slug, const QSet<QString>& seen) const;
    // Whether any of them is: stops at the first.
    [[nodiscard]] bool hasFresh(const QString& slug, const QSet<QString>& seen) const;
    [[nodiscard]] QSet<QString> allIds() const;

private:
    bool reuseGroups(const RequestReceived& before);
    void group();

    QList<ReceivedItem> m_all;
    QStringList m_slugs;  // of m_all's items, in its order
    QHash<QString, QList<qsizetype>> m_bySlug;  // positions in m_all
};

}  // namespace corvane
