#include "pages/RequestReceived.h"

#include "library/MediaLibrary.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace corvane {

const MediaRecord& ReceivedItem::record() const
{
    return store->records().at(index);
}

RequestReceived::RequestReceived(MediaLibrary& screenshots, MediaLibrary& recordings)
{
    // Sorted on the dates as numbers, worked out once each: this runs on every change of a library.
    struct Dated {
        qint64 when;
        ReceivedItem item;
    };
    std::vector<Dated> dated;
    for (MediaLibrary* store : {&screenshots, &recordings}) {
        const QList<MediaRecord>& records = store->records();
        for (qsizetype index = 0; index < records.size(); ++index) {
            const MediaRecord& record = records.at(index);
            if (record.request) {
                // An invalid date sorts below every valid one, as the dates themselves compare.
                const qint64 when =
                    record.date.isValid() ? record.date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
                dated.push_back({when, {store, index}});
            }
        }
    }
    // Stable, so equal dates keep screenshots first and each library's order.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& left, const Dated& right) {
        return left.when > right.when;
    });
    m_all.reserve(qsizetype(dated.size()));
    for (const Dated& each : dated)
        m_all.append(each.item);
    m_bySlug.reserve(qsizetype(dated.size() / 8) + 16);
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
