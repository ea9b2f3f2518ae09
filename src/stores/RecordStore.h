#pragma once

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "stores/RecordFields.h"
#include "stores/RecordListFile.h"
#include "stores/VoiceRecordStore.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <optional>

namespace corvane {

// The typed half of a voice record store: the list of records (Record is DictationRecord,
// IdeaRecord or TaskRecord), its list file, and the list side of the sync source.
//
// Record provides toJson() (nullopt when it cannot be encoded), fromJson(object, failure), id, date,
// hasClip() and pulledReplaces(local, pulled), which decides whether a differing pulled record wins.
template <typename Record>
class RecordStore : public VoiceRecordStore {
public:
    ~RecordStore() override { flushPendingSave(); }

    // The records in list order; read-only, every change goes through the store's operations.
    [[nodiscard]] const QList<Record>& records() const { return m_records; }
    // The first record with the id; nullopt when none matches.
    [[nodiscard]] std::optional<Record> record(const QString& id) const
    {
        const qsizetype index = indexOf(normalizedId(id));
        return index >= 0 ? std::optional(m_records.at(index)) : std::nullopt;
    }

    // Stops the playback of a deleted record, removes the clips and records, saves, and reports
    // every id of the set, also those that matched no record (only the engine can tell them apart).
    void deleteRecords(const QSet<QString>& ids)
    {
        QStringList upper;
        for (const QString& id : ids)
            upper.append(normalizedId(id));
        upper.sort();
        const QSet<QString> wanted(upper.cbegin(), upper.cend());
        if (!playing().isEmpty() && wanted.contains(playing()))
            stopPlaying();
        for (const Record& record : std::as_const(m_records)) {
            if (wanted.contains(record.id))
                removeClip(record.id);
        }
        if (m_records.removeIf([&](const Record& record) { return wanted.contains(record.id); }) > 0)
            Q_EMIT recordsChanged();
        save();
        report(upper);
    }

    [[nodiscard]] QStringList syncIDs() const override
    {
        QStringList ids;
        ids.reserve(m_records.size());
        for (const Record& record : m_records)
            ids.append(record.id);
        return ids;
    }

    [[nodiscard]] SyncLocal syncLocal(const QString& id) override
    {
        const qsizetype index = indexOf(id);
        if (index < 0)
            return SyncLocal::missing();
        const Record& record = m_records.at(index);
        const std::optional<QJsonObject> json = record.toJson();
        if (!json)
            return SyncLocal::busy();  // "missing" would push a deletion of a record that exists
        QMap<QString, QString> files;
        if (record.hasClip())
            files.insert(cloudClipName, clipPath(record.id));
        return SyncLocal::record(json::encode(*json, json::Format::Compact), files);
    }

    void applyRemote(const QString& id, const std::optional<QByteArray>& data) override
    {
        if (!data) {
            removePulledDeletion(id);
            return;
        }
        const std::optional<QJsonValue> value = json::decode(*data);
        if (!value || !value->isObject())
            return;
        const std::optional<Record> pulled = Record::fromJson(value->toObject());
        // A row whose data names another record is not trusted to overwrite that record.
        if (!pulled || pulled->id != json::normalizeIdentifier(id))
            return;
        const qsizetype index = indexOf(pulled->id);
        if (index >= 0) {
            if (m_records.at(index) == *pulled || !Record::pulledReplaces(m_records.at(index), *pulled))
                return;
            m_records[index] = *pulled;
        } else {
            m_records.append(*pulled);
            sortNewestFirst();
        }
        Q_EMIT recordsChanged();
        save();
    }

protected:
    RecordStore(SyncKind kind, QString directory, const QString& listFileName, VoiceStoreServices services,
                std::unique_ptr<ClipPlayer> player, PlaybackEnd playbackEnd, QObject* parent)
        : VoiceRecordStore(kind, std::move(directory), services, std::move(player), playbackEnd, parent)
        , m_file(QDir(this->directory()).filePath(listFileName))
    {
        load();
    }

    [[nodiscard]] static QString normalizedId(const QString& id) { return RecordFields::normalizedId(id); }

    // A spoken record: writes its clip from 16 kHz mono 16-bit samples (a failed write still adds the
    // record), puts it on top, saves and reports it.
    void add(Record record, const QByteArray& pcm)
    {
        record.normalize();
        writeClip(record.id, pcm);
        const QString id = record.id;
        insertAtTop(std::move(record));
        save();
        report(id);
    }

    // Lookups scan from the top; the first match counts.
    [[nodiscard]] qsizetype indexOf(const QString& id) const
    {
        for (qsizetype index = 0; index < m_records.size(); ++index) {
            if (m_records.at(index).id == id)
                return index;
        }
        return -1;
    }

    [[nodiscard]] bool containsRecord(const QString& id) const override { return indexOf(id) >= 0; }

    void save() override
    {
        QJsonArray array;
        for (const Record& record : std::as_const(m_records)) {
            const std::optional<QJsonObject> json = record.toJson();
            if (!json)
                return;  // the file keeps its last good content; memory keeps the change
            array.append(*json);
        }
        (void)m_file.save(json::encode(array, json::Format::Pretty), now());
    }

    void insertAtTop(Record record)
    {
        m_records.prepend(std::move(record));
        Q_EMIT recordsChanged();
    }

    // Applies change to the first record with the id; false when there is none. Observers hear of it
    // only when the record really changed.
    template <typename Change>
    bool update(const QString& id, Change&& change)
    {
        const qsizetype index = indexOf(id);
        if (index < 0)
            return false;
        Record changed = m_records.at(index);
        std::forward<Change>(change)(changed);
        if (!(changed == m_records.at(index))) {
            m_records[index] = std::move(changed);
            Q_EMIT recordsChanged();
        }
        return true;
    }

    void sortNewestFirst()
    {
        std::stable_sort(m_records.begin(), m_records.end(),
                         [](const Record& left, const Record& right) { return left.date > right.date; });
    }

    QList<Record> m_records;

private:
    void load()
    {
        const QList<QJsonObject> objects = m_file.load();
        m_records.reserve(objects.size());
        for (qsizetype index = 0; index < objects.size(); ++index) {
            QString failure;
            if (std::optional<Record> record = Record::fromJson(objects.at(index), &failure)) {
                m_records.append(std::move(*record));
                continue;
            }
            m_file.markDamaged();
            Log::error(QStringLiteral("store: registro %1 de %2 ignorado (%3)")
                           .arg(index)
                           .arg(m_file.path(), failure));
        }
    }

    void removePulledDeletion(const QString& id)
    {
        if (indexOf(id) < 0)
            return;
        if (playing() == id)
            stopPlaying();
        removeClip(id);
        m_records.removeIf([&](const Record& record) { return record.id == id; });
        Q_EMIT recordsChanged();
        save();
    }

    RecordListFile m_file;
};

}  // namespace corvane
