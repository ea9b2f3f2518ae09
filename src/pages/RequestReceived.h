#pragma once

#include "library/MediaRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

class MediaLibrary;

// One item someone sent through a request link: a record and the library holding it.
struct ReceivedItem {
    MediaLibrary* store = nullptr;
    // In the library's records: where the record was last seen. Kept up to date in every copy that
    // still shares its list with the items it came from.
    mutable qsizetype index = 0;
    QString id;
    qint64 when = 0;  // the record's date as a number; an invalid date below every valid one

    // The record of that id: at `index` while the library keeps its order, else looked for; an empty
    // record once the library no longer holds it.
    [[nodiscard]] const MediaRecord& record() const;
};

// The items received through request links across both libraries, newest first; at equal dates the
// screenshots come before the recordings and each library's own order decides within it. Grouped by
// the slug the records carry, so a page of many links asks for its items without filtering every
// record for every link, and kept up to date from the changes of the libraries: one arrival, one
// removal or one record changed or moved touches only its link's items.
class RequestReceived {
public:
    RequestReceived() = default;
    // `before`, the items as they were, lets a small change of the libraries skip the regrouping.
    RequestReceived(MediaLibrary& screenshots, MediaLibrary& recordings, const RequestReceived* before = nullptr);

    // Brings the items up to date with the libraries they were worked out from.
    void update();
    // The same after a change of this one of them alone.
    void update(const MediaLibrary& changed);

    // Every item, in order.
    [[nodiscard]] QList<ReceivedItem> all() const;
    // The items whose request is exactly the slug, in the order of all().
    [[nodiscard]] QList<ReceivedItem> of(const QString& slug) const { return m_bySlug.value(slug); }
    [[nodiscard]] QStringList idsOf(const QString& slug) const;
    [[nodiscard]] qsizetype countOf(const QString& slug) const;
    // How many of the link's items are not in `seen`.
    [[nodiscard]] int fresh(const QString& slug, const QSet<QString>& seen) const;
    // Whether any of them is.
    [[nodiscard]] bool hasFresh(const QString& slug, const QSet<QString>& seen) const { return fresh(slug, seen) > 0; }
    [[nodiscard]] QSet<QString> allIds() const;
    // The slugs that hold items, each once.
    [[nodiscard]] QList<QString> slugs() const { return m_bySlug.keys(); }

private:
    // What the items were worked out from, for every record of a library in its order.
    struct Entry {
        QString id;
        std::optional<QString> request;
        qint64 when = 0;
    };
    [[nodiscard]] static qint64 whenOf(const MediaRecord& record);
    [[nodiscard]] static bool same(const Entry& entry, const MediaRecord& record);
    [[nodiscard]] static bool newerFirst(const ReceivedItem& left, int leftStore, const ReceivedItem& right,
                                         int rightStore);
    [[nodiscard]] int storeNumber(const MediaLibrary* store) const { return store == m_stores[0] ? 0 : 1; }
    void regroup();
    // One library's change, when it is small: false when the items must be worked out afresh.
    bool updateStore(int store);
    // The records at [from, oldEnd) went, those at [from, newEnd) came; the records after them moved
    // by the difference, or by one towards `from` or away from it when one record was moved.
    void applyChange(int store, qsizetype from, qsizetype oldEnd, qsizetype newEnd);
    void remove(int store, const Entry& entry);
    void insert(int store, qsizetype index, const MediaRecord& record);
    // Gives every item of the library the index `moved` makes of its old one.
    template <typename Move>
    void reindex(int store, Move moved);

    MediaLibrary* m_stores[2] = {nullptr, nullptr};
    std::vector<Entry> m_entries[2];
    QHash<QString, QList<ReceivedItem>> m_bySlug;
    // The fresh counts worked out against the seen set last asked with.
    mutable QSet<QString> m_freshSeen;
    mutable QHash<QString, int> m_fresh;
};

}  // namespace corvane
