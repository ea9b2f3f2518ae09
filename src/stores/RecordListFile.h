#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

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

    // The objects of the array in file order; empty when the file is missing. Entries that are not
    // objects, and a file that is not a JSON array, mark the file damaged.
    [[nodiscard]] QList<QJsonObject> load();
    // The store could not read one of the loaded objects.
    void markDamaged() { m_damaged = true; }
    [[nodiscard]] bool isDamaged() const { return m_damaged; }

    // Writes the list atomically. A damaged original is copied aside first; when that copy fails,
    // nothing is written, so the original survives and the next save tries again.
    [[nodiscard]] Result<Done> save(const QByteArray& contents, const QDateTime& now);

private:
    QString m_path;
    bool m_damaged = false;
};

}  // namespace corvane
