/*
 * Keeps images in a hash and their order of use in a list, each entry holding its place in that
 * list, so reordering and removal need no search.
 */
#include "library/ThumbnailCache.h"

#include <QStringList>

namespace corvane {

QImage ThumbnailCache::value(const QString& id) const
{
    const auto found = m_entries.constFind(id);
    if (found == m_entries.cend())
        return {};
    m_order.splice(m_order.end(), m_order, found->recency);
    return found->image;
}

QStringList ThumbnailCache::insert(const QString& id, const QImage& image)
{
    // Replacing an image first takes the old one's bytes and list place away, or both would count
    // twice.
    remove(id);
    m_order.push_back(id);
    m_entries.insert(id, Entry{image, std::prev(m_order.end())});
    m_bytes += image.sizeInBytes();
    QStringList dropped;
    // The newest image stays even when it alone is over the budget.
    while (m_bytes > m_budget && m_order.size() > 1) {
        // A copy, because remove() erases the list node holding this string.
        const QString oldest = m_order.front();
        remove(oldest);
        dropped.append(oldest);
    }
    return dropped;
}

bool ThumbnailCache::remove(const QString& id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return false;
    m_bytes -= found->image.sizeInBytes();
    m_order.erase(found->recency);
    m_entries.erase(found);
    return true;
}

}  // namespace corvane
