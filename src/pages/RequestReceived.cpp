#include "pages/RequestReceived.h"

#include "library/MediaLibrary.h"

#include <algorithm>

namespace corvane {

const MediaRecord& ReceivedItem::record() const
{
    return store->records().at(index);
}

RequestReceived::RequestReceived(MediaLibrary& screenshots, MediaLibrary& recordings)
{
    for (MediaLibrary* store : {&screenshots, &recordings}) {
        const QList<MediaRecord>& records = store->records();
        for (qsizetype index = 0; index < records.size(); ++index) {
            if (records.at(index).request)
                m_all.append({store, index});
        }
    }
    // Stable, so equal dates keep screenshots first and each library's order.
    std::stable_sort(m_all.begin(), m_all.end(), [](const ReceivedItem& left, const ReceivedItem& right) {
        return left.record().date > right.record().date;
    });
    for (qsizetype position = 0; position < m_all.size(); ++position)
        m_bySlug[*m_all.at(position).record().request].append(position);
}

QList<ReceivedItem> RequestReceived::of(const QString& slug) const
{
    QList<ReceivedItem> items;
    const QList<qsizetype> positions = m_bySlug.value(slug);
    items.reserve(positions.size());
    for (const qsizetype position : positions)
        items.append(m_all.at(position));
    return items;
}

QStringList RequestReceived::idsOf(const QString& slug) const
{
    QStringList ids;
    for (const qsizetype position : m_bySlug.value(slug))
        ids.append(m_all.at(position).record().id);
    return ids;
}

int RequestReceived::fresh(const QString& slug, const QSet<QString>& seen) const
{
    int count = 0;
    for (const qsizetype position : m_bySlug.value(slug)) {
        if (!seen.contains(m_all.at(position).record().id))
            ++count;
    }
    return count;
}

QSet<QString> RequestReceived::allIds() const
{
    QSet<QString> ids;
    ids.reserve(m_all.size());
    for (const ReceivedItem& item : m_all)
        ids.insert(item.record().id);
    return ids;
}

}  // namespace corvane
