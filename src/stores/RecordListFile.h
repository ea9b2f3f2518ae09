#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace corvane {

// The JSON list file of one store: one array of record objects, pretty-printed with sorted keys.
// A file that is not such an array, or that holds a record the store cannot read, is "damaged": the
// store keeps every record it could read, and the first save copies the original aside
// ("<name>.unreadable-<UTC stamp>") before it replaces the file, so that nothing the other clients
// wrote is lost to one bad record.
class RecordListFile {
public:
    explicit RecordListFile(QString path);

    [[nodiscard]] const QString& path() const { return m_path; }

    struct Contents {
        QList<QJsonObject> objects;  // the objects of the array, in file order
        QByteArray bytes;            // the file as read
        bool readable = true;        // false when the file exists but could not be read at all
        bool isList = true;          // false when the bytes are not a JSON array (truncated, not UTF-8, ...)
        QList<qsizetype> notObjects;  // indexes of the entries that are not objects
    };

    // The file's objects; none when it is missing. Entries that are not objects, a file that is not a
    // JSON array and one that cannot be read mark the file damaged.
    [[nodiscard]] Contents load();
    // Earlier originals kept aside because they could not be read, oldest first.
    [[nodiscard]] QStringList asideCopies() const;

    // The objects in bytes, without logging or marking anything.
    [[nodiscard]] static Contents parse(QByteArray bytes);
    // Every upper-case record id that bytes name as an "id", found without parsing, so that a
    // truncated or otherwise broken file still tells which records it held.
    [[nodiscard]] static QSet<QString> identifiersIn(const QByteArray& bytes);
    // The store could not read one of the loaded objects.
    void markDamaged() { m_damaged = true; }
    [[nodiscard]] bool isDamaged() const { return m_damaged; }

    // Writes the list atomically. A damaged original is copied aside first (one that is not a regular
    // file, such as a FIFO, is moved aside unread); when that fails, nothing is written, so the original
    // survives and the next save tries again.
    [[nodiscard]] Result<Done> save(const QByteArray& contents, const QDateTime& now);

private:
    QString m_path;
    bool m_damaged = false;
};

}  // namespace corvane
