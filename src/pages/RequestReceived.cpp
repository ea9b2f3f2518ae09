#include "pages/RequestReceived.h"

#include "library/MediaLibrary.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace corvane {

const MediaRecord& ReceivedItem::record() const
{
    const QList<MediaRecord>& records = store->records();
    if (index < records.size() && records.at(index).id == id)
        return records.at(index);
    for (qsizetype at = 0; at < records.size(); ++at) {
        if (records.at(at).id == id) {
            index = at;
            return records.at(at);
        }
    }
    static const MediaRecord gone;
    return gone;
}

RequestReceived::RequestReceived(MediaLibrary& screenshots, MediaLibrary& recordings, const RequestReceived* before)
{
    // Sorted on the dates as numbers, worked out once each, with plain positions for the rest: this
    // runs on every change of a library, and the list is nearly in order already.
    struct Dated {
        qint64 when;
        int store;
        qsizetype index;
    };
    MediaLibrary* const stores[] = {&screenshots, &recordings};
    std::vector<Dated> dated;
    dated.reserve(size_t(screenshots.records().size() + recordings.records().size()));
    for (int store = 0; store < 2; ++store) {
        const QList<MediaRecord>& records = stores[store]->records();
        for (qsizetype index = 0; index < records.size(); ++index) {
            const MediaRecord& record = records.at(index);
            if (record.request) {
                // An invalid date sorts below every valid one, as the dates themselves compare.
                const qint64 when =
                    record.date.isValid() ? record.date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
                dated.push_back({when, store, index});
            }
        }
    }
    // Equal dates keep screenshots first and each library's order.
    const auto newerFirst = [](const Dated& left, const Dated& right) {
        if (left.when != right.when)
            return left.when > right.when;
        return left.store != right.store ? left.store < right.store : left.index < right.index;
    };
    // Each library keeps its records newest first, so the two runs only need merging; a library
    // out of order for the moment is sorted whole.
    const auto recordingsStart = std::find_if(dated.begin(), dated.end(), [](const Dated& each) { return each.store == 1; });
    if (std::is_sorted(dated.begin(), recordingsStart, newerFirst) &&
        std::is_sorted(recordingsStart, dated.end(), newerFirst)) {
        if (recordingsStart != dated.begin() && recordingsStart != dated.end() &&
            newerFirst(*recordingsStart, *(recordingsStart - 1))) {
            std::vector<Dated> merged;
            merged.reserve(dated.size());
            std::merge(dated.begin(), recordingsStart, recordingsStart, dated.end(), std::back_inserter(merged),
                       newerFirst);
            dated = std::move(merged);
        }
    } else {
        std::sort(dated.begin(), dated.end(), newerFirst);
    }
    m_all.reserve(qsizetype(dated.size()));
    m_slugs.reserve(qsizetype(dated.size()));
    for (const Dated& each : dated) {
        const MediaRecord& record = stores[each.store]->records().at(each.index);
        m_all.append({stores[each.store], each.index, record.id});
        m_slugs.append(*record.request);
    }
    if (!before || !reuseGroups(*before))
        group();
}

void RequestReceived::group()
{
    m_bySlug.clear();
    m_bySlug.reserve(m_all.size() / 8 + 16);
    for (qsizetype position = 0; position < m_all.size(); ++position)
        m_bySlug[m_slugs.at(position)].append(position);
}

bool RequestReceived::reuseGroups(const RequestReceived& before)
{
    // Where the two lists part, and by how much: the same items (a library only reordered), one
    // more, or one fewer. Anything else is grouped afresh.
    const qsizetype shift = m_all.size() - before.m_all.size();
    if (shift < -1 || shift > 1)
        return false;
    const auto same = [&](qsizetype now, qsizetype then) {
        return m_all.at(now).id == before.m_all.at(then).id && m_all.at(now).store == before.m_all.at(then).store &&
               m_slugs.at(now) == before.m_slugs.at(then);
    };
    const qsizetype shorter = std::min(m_all.size(), before.m_all.size());
    qsizetype parted = 0;
    while (parted < shorter && same(parted, parted))
        ++parted;
    if (shift == 0 && parted < m_all.size())
        return false;
    for (qsizetype now = parted + (shift > 0 ? 1 : 0); now < m_all.size(); ++now) {
        if (!same(now, now - shift))
            return false;
    }
    m_bySlug = before.m_bySlug;
    if (shift == 0)
        return true;
    const QString& slug = shift > 0 ? m_slugs.at(parted) : before.m_slugs.at(parted);
    for (auto group = m_bySlug.begin(); group != m_bySlug.end(); ++group) {
        for (qsizetype& position : *group) {
            if (position > parted || (shift > 0 && position == parted))
                position += shift;
        }
    }
    QList<qsizetype>& positions = m_bySlug[slug];
    if (shift > 0) {
        positions.insert(std::lower_bound(positions.begin(), positions.end(), parted), parted);
    } else {
        positions.removeOne(parted);
        if (positions.isEmpty())
            m_bySlug.remove(slug);
    }
    return true;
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
        ids.append(m_all.at(position).id);
    return ids;
}

int RequestReceived::fresh(const QString& slug, const QSet<QString>& seen) const
{
    int count = 0;
    for (const qsizetype position : m_bySlug.value(slug)) {
        if (!seen.contains(m_all.at(position).id))
            ++count;
    }
    return count;
}

bool RequestReceived::hasFresh(const QString& slug, const QSet<QString>& seen) const
{
    const auto group = m_bySlug.constFind(slug);
    if (group == m_bySlug.cend())
        return false;
    return std::any_of(group->cbegin(), group->cend(),
                       [&](qsizetype position) { return !seen.contains(m_all.at(position).id); });
}

QSet<QString> RequestReceived::allIds() const
{
    QSet<QString> ids;
    ids.reserve(m_all.size());
    for (const ReceivedItem& item : m_all)
        ids.insert(item.id);
    return ids;
}

}  // namespace corvane
