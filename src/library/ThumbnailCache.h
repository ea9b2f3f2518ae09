#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <list>

namespace corvane {

// The thumbnails a library holds in memory, by record id, within a budget of bytes: when an image
// would exceed it, the ones least recently shown go first (each comes back from its file when its
// row shows again). Reading an image counts as showing it. Main thread only.
class ThumbnailCache {
public:
    // About three hundred pictures of 320 by 180.
    static constexpr qsizetype defaultBudget = qsizetype(64) * 1024 * 1024;

    explicit ThumbnailCache(qsizetype budget = defaultBudget) : m_budget(budget) {}

    [[nodiscard]] bool contains(const QString& id) const { return m_entries.contains(id); }
    // The image, or a null one; a found image becomes the most recently shown.
    [[nodiscard]] QImage value(const QString& id) const;
    // Ids of the images dropped to make room, least recently shown first.
    QStringList insert(const QString& id, const QImage& image);
    bool remove(const QString& id);

    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] qsizetype bytes() const { return m_bytes; }
    [[nodiscard]] qsizetype budget() const { return m_budget; }

private:
    struct Entry {
        QImage image;
        std::list<QString>::iterator recency;
    };

    qsizetype m_budget;
    qsizetype m_bytes = 0;
    QHash<QString, Entry> m_entries;
    // Least recently shown at the front; moving an entry keeps every iterator valid.
    mutable std::list<QString> m_order;
};

}  // namespace corvane
