/*
 * Groups the records of two libraries by the request link they came through, newest first, and
 * keeps the groups current without rebuilding them for small changes. For both libraries it holds
 * a list of entries mirroring the records as last seen, in the same order. An update compares that
 * mirror with the records now, takes changed items out of their groups, shifts the indexes of the
 * others, puts the new items in and then corrects the mirror. When the difference is too wide for
 * that, everything is regrouped. Counts of unseen items are cached by link and dropped when that
 * link's group changes.
 */
#include "pages/RequestReceived.h"

#include "library/MediaLibrary.h"

#include <algorithm>
#include <limits>

namespace corvane {

// The index is only a hint and the id decides. When the hint is off, the records are searched and
// the hint corrected, so the next call is direct again. A record that has left the library gives
// an empty one, which callers must expect.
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
    // Only a grouping of the same two libraries in the same order can be carried over. Its groups
    // are copied, then just the differences are applied.
    if (before && before->m_stores[0] == &screenshots && before->m_stores[1] == &recordings) {
        *this = *before;
        update();
        return;
    }
    m_stores[0] = &screenshots;
    m_stores[1] = &recordings;
    regroup();
}

qint64 RequestReceived::whenOf(const MediaRecord& record)
{
    // An invalid date sorts below every valid one, as the dates themselves compare.
    return record.date.isValid() ? record.date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Compares only what affects grouping and order. A change to any other field of a record counts as
// no change here, since items look their record up when asked.
bool RequestReceived::same(const Entry& entry, const MediaRecord& record)
{
    // The same strings mostly: their data is compared only when they are not.
    const auto equal = [](const QString& left, const QString& right) {
        return (left.constData() == right.constData() && left.size() == right.size()) || left == right;
    };
    if (!equal(entry.id, record.id) || entry.request.has_value() != record.request.has_value())
        return false;
    // Both have a request or neither has, as tested above, so the other side can be dereferenced.
    if (entry.request && !equal(*entry.request, *record.request))
        return false;
    // Only the received items' dates place anything.
    return !entry.request || entry.when == whenOf(record);
}

// Later dates first, then the lower store number, then the lower index. Two items of one library
// differ in index, so no two are equal: at the same time, item 5 of store 0 comes before item 2 of
// store 1.
bool RequestReceived::newerFirst(const ReceivedItem& left, int leftStore, const ReceivedItem& right, int rightStore)
{
    if (left.when != right.when)
        return left.when > right.when;
    return leftStore != rightStore ? leftStore < rightStore : left.index < right.index;
}

void RequestReceived::regroup()
{
    m_bySlug.clear();
    m_fresh.clear();
    for (int store = 0; store < 2; ++store) {
        const QList<MediaRecord>& records = m_stores[store]->records();
        std::vector<Entry>& entries = m_entries[store];
        entries.clear();
        entries.reserve(size_t(records.size()));
        for (qsizetype index = 0; index < records.size(); ++index) {
            const MediaRecord& record = records.at(index);
            // Records without a request get an entry too, so that positions in the mirror match
            // those in the library. Their time is not compared, so 0 will do.
            const qint64 when = record.request ? whenOf(record) : 0;
            entries.push_back({record.id, record.request, when});
            if (record.request)
                m_bySlug[*record.request].append({m_stores[store], index, record.id, when});
        }
    }
    // Each library keeps its records newest first, so a link's items are mostly in order already.
    for (QList<ReceivedItem>& items : m_bySlug) {
        const auto order = [this](const ReceivedItem& left, const ReceivedItem& right) {
            return newerFirst(left, storeNumber(left.store), right, storeNumber(right.store));
        };
        // The check is one linear pass and usually spares the sort. Groups with items from both
        // libraries are the likely ones to need it, as the second library's items were appended
        // after the first's.
        if (!std::is_sorted(items.cbegin(), items.cend(), order))
            std::sort(items.begin(), items.end(), order);
    }
}

void RequestReceived::update()
{
    // A default-made object has no libraries yet.
    if (!m_stores[0])
        return;
    for (int store = 0; store < 2; ++store) {
        if (!updateStore(store)) {
            // This rebuilds both libraries' entries, so the second one needs no look after it.
            regroup();
            return;
        }
    }
}

void RequestReceived::update(const MediaLibrary& changed)
{
    for (int store = 0; store < 2; ++store) {
        if (m_stores[store] == &changed && !updateStore(store))
            regroup();
    }
}

// Returns false when the difference is not one it can apply. Nothing has been modified by then,
// and the caller must regroup.
bool RequestReceived::updateStore(int store)
{
    const QList<MediaRecord>& records = m_stores[store]->records();
    const std::vector<Entry>& entries = m_entries[store];
    const qsizetype oldCount = qsizetype(entries.size());
    const qsizetype newCount = records.size();
    const qsizetype shorter = std::min(oldCount, newCount);
    // Unchanged records are trimmed from both ends. With A B C D before and A X B C D now, from is
    // 1 and three are kept at the end, so oldEnd is 1 and newEnd is 2: nothing to remove, X to
    // insert.
    qsizetype from = 0;
    while (from < shorter && same(entries[size_t(from)], records.at(from)))
        ++from;
    if (from == oldCount && from == newCount)
        return true;
    qsizetype kept = 0;  // at the end, unchanged
    // The limit keeps the two runs from overlapping. With A A before and A now, the front takes
    // the only A; counting it again at the end would put newEnd before from.
    while (kept < shorter - from && same(entries[size_t(oldCount - 1 - kept)], records.at(newCount - 1 - kept)))
        ++kept;
    const qsizetype oldEnd = oldCount - kept;
    const qsizetype newEnd = newCount - kept;
    // A few records went or came in one place: an arrival, a removal, a record changed.
    constexpr qsizetype few = 8;
    if (oldEnd - from <= few && newEnd - from <= few) {
        applyChange(store, from, oldEnd, newEnd);
        return true;
    }
    // One record moved, and maybe changed: an arrival put in its place by date.
    if (oldEnd != newEnd)
        return false;
    // Tells whether a run of old entries reappears unchanged at another position.
    const auto shifted = [&](qsizetype oldFrom, qsizetype newFrom, qsizetype count) {
        for (qsizetype at = 0; at < count; ++at) {
            if (!same(entries[size_t(oldFrom + at)], records.at(newFrom + at)))
                return false;
        }
        return true;
    };
    // The number of records in the changed stretch besides the moved one.
    const qsizetype between = oldEnd - from - 1;
    if (shifted(from, from + 1, between)) {
        // The last one went to the front, those between one further.
        remove(store, entries[size_t(oldEnd - 1)]);
        // With from 0 and oldEnd 20, indexes 0 to 18 become 1 to 19, which frees 0 for the moved
        // record.
        reindex(store, [&](qsizetype index) { return index >= from && index < oldEnd - 1 ? index + 1 : index; });
        insert(store, from, records.at(from));
        std::vector<Entry>& changed = m_entries[store];
        changed.erase(changed.begin() + (oldEnd - 1));
        // The time is filled in even without a request, which does no harm because same ignores it
        // then.
        changed.insert(changed.begin() + from, Entry{records.at(from).id, records.at(from).request, whenOf(records.at(from))});
        return true;
    }
    if (shifted(from + 1, from, between)) {
        // The first one went to the back, those between one nearer.
        remove(store, entries[size_t(from)]);
        reindex(store, [&](qsizetype index) { return index > from && index < oldEnd ? index - 1 : index; });
        insert(store, newEnd - 1, records.at(newEnd - 1));
        std::vector<Entry>& changed = m_entries[store];
        changed.erase(changed.begin() + from);
        const MediaRecord& moved = records.at(newEnd - 1);
        // The erase has shortened the list by one, so this position is just behind the shifted
        // entries: with from 0 and newEnd 20 they fill 0 to 18 and the moved one becomes 19.
        changed.insert(changed.begin() + (newEnd - 1), Entry{moved.id, moved.request, whenOf(moved)});
        return true;
    }
    return false;
}

void RequestReceived::applyChange(int store, qsizetype from, qsizetype oldEnd, qsizetype newEnd)
{
    std::vector<Entry>& entries = m_entries[store];
    // Must come before the mirror is corrected: only the old entries still know which group a
    // record was in, should its request have changed.
    for (qsizetype index = from; index < oldEnd; ++index)
        remove(store, entries[size_t(index)]);
    const qsizetype by = newEnd - oldEnd;
    // Items behind the stretch follow its change in length: with oldEnd 3 and newEnd 5, index 3
    // becomes 5. Done before the inserts, whose indexes are already the new ones.
    if (by != 0)
        reindex(store, [&](qsizetype index) { return index >= oldEnd ? index + by : index; });
    const QList<MediaRecord>& records = m_stores[store]->records();
    for (qsizetype index = from; index < newEnd; ++index)
        insert(store, index, records.at(index));
    entries.erase(entries.begin() + from, entries.begin() + oldEnd);
    std::vector<Entry> came;
    came.reserve(size_t(newEnd - from));
    for (qsizetype index = from; index < newEnd; ++index) {
        const MediaRecord& record = records.at(index);
        came.push_back({record.id, record.request, record.request ? whenOf(record) : 0});
    }
    entries.insert(entries.begin() + from, std::make_move_iterator(came.begin()), std::make_move_iterator(came.end()));
}

void RequestReceived::remove(int store, const Entry& entry)
{
    if (!entry.request)
        return;
    const auto group = m_bySlug.find(*entry.request);
    if (group == m_bySlug.end())
        return;
    // Only this link's count is dropped; the others still hold.
    m_fresh.remove(*entry.request);
    MediaLibrary* const library = m_stores[store];
    group->removeIf([&](const ReceivedItem& item) { return item.store == library && item.id == entry.id; });
    // Empty groups are not left behind when a link's last item goes.
    if (group->isEmpty())
        m_bySlug.erase(group);
}

void RequestReceived::insert(int store, qsizetype index, const MediaRecord& record)
{
    if (!record.request)
        return;
    m_fresh.remove(*record.request);
    const ReceivedItem item{m_stores[store], index, record.id, whenOf(record)};
    QList<ReceivedItem>& items = m_bySlug[*record.request];
    // The binary search relies on the group being sorted and its indexes being up to date, as the
    // index breaks ties.
    const auto place = std::upper_bound(items.begin(), items.end(), item, [&](const ReceivedItem& left, const ReceivedItem& right) {
        return newerFirst(left, storeNumber(left.store), right, storeNumber(right.store));
    });
    items.insert(place, item);
}

template <typename Move>
void RequestReceived::reindex(int store, Move moved)
{
    // Read-only walk: a link's items shared with a page keep sharing them, and their indexes follow.
    MediaLibrary* const library = m_stores[store];
    for (const QList<ReceivedItem>& items : std::as_const(m_bySlug)) {
        for (const ReceivedItem& item : items) {
            // A list that no longer shares its data with the group keeps old indexes, and record
            // then finds its items by id. The shifts used keep the order within a library, so the
            // groups stay sorted.
            if (item.store == library)
                item.index = moved(item.index);
        }
    }
}

QList<ReceivedItem> RequestReceived::all() const
{
    QList<ReceivedItem> items;
    for (const QList<ReceivedItem>& group : m_bySlug)
        items.append(group);
    // The groups are sorted one by one but joined in no useful order, so the whole is sorted
    // again.
    std::sort(items.begin(), items.end(), [this](const ReceivedItem& left, const ReceivedItem& right) {
        return newerFirst(left, storeNumber(left.store), right, storeNumber(right.store));
    });
    return items;
}

QStringList RequestReceived::idsOf(const QString& slug) const
{
    QStringList ids;
    const auto group = m_bySlug.constFind(slug);
    if (group == m_bySlug.cend())
        return ids;
    ids.reserve(group->size());
    for (const ReceivedItem& item : *group)
        ids.append(item.id);
    return ids;
}

qsizetype RequestReceived::countOf(const QString& slug) const
{
    const auto group = m_bySlug.constFind(slug);
    return group == m_bySlug.cend() ? 0 : group->size();
}

int RequestReceived::fresh(const QString& slug, const QSet<QString>& seen) const
{
    // Every opening of the page asks this for every link with the same seen set, thousands of ids.
    // Another set drops the counts; an equal one is kept so the next question compares at once.
    if (!(m_freshSeen == seen))
        m_fresh.clear();
    m_freshSeen = seen;
    if (const auto known = m_fresh.constFind(slug); known != m_fresh.cend())
        return *known;
    int count = 0;
    if (const auto group = m_bySlug.constFind(slug); group != m_bySlug.cend()) {
        for (const ReceivedItem& item : *group) {
            if (!seen.contains(item.id))
                ++count;
        }
    }
    // A link with no items is remembered as 0 too, until insert drops that count on an arrival.
    m_fresh.insert(slug, count);
    return count;
}

// Covers only records that came through a link; others in the libraries are left out.
QSet<QString> RequestReceived::allIds() const
{
    QSet<QString> ids;
    for (const QList<ReceivedItem>& group : m_bySlug) {
        for (const ReceivedItem& item : group)
            ids.insert(item.id);
    }
    return ids;
}

}  // namespace corvane
