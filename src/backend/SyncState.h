#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

// What the sync engine remembers between launches: the content of "sync.json". The file keeps the
// layout the other clients' engines read; keys this version does not know are ignored when reading.
struct SyncState {
    std::optional<QUuid> userID;  // the account this state belongs to
    std::optional<QString> cursor;  // "synced_at" of the last pulled row
    // "kind/id" of that row: rows written in one statement share a "synced_at", so the time alone
    // cannot say where a page that ended among them stopped.
    std::optional<QString> cursorKey;
    QStringList outbox;  // keys waiting to be pushed, oldest first, no key twice
    QMap<QString, QStringList> uploaded;  // key -> names of its files known to be in the backend, sorted
    std::optional<QMap<QString, QString>> shares;  // key -> slug of its share link
    std::optional<QMap<QString, QStringList>> r2;  // key -> names of its files held in the object store
    // Keys of the records on this computer when another user signed in: they belong to the earlier
    // account and are never uploaded into this one.
    std::optional<QStringList> earlierUserKeys;

    // nullopt when the text is not JSON of this shape or lacks "outbox" or "uploaded": a caller then
    // starts from an empty state rather than from part of one.
    [[nodiscard]] static std::optional<SyncState> fromJson(const QByteArray& text);
    // Compact JSON; absent optional fields are left out.
    [[nodiscard]] QByteArray toJson() const;

    friend bool operator==(const SyncState&, const SyncState&) = default;
};

}  // namespace corvane
