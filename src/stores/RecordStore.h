#pragma once

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/AtomicFile.h"
#include "stores/RecordFields.h"
#include "stores/RecordFileWriter.h"
#include "stores/RecordListFile.h"
#include "stores/VoiceRecordStore.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>
#include <optional>

namespace corvane {

// The typed half of a voice record store: the list of records (Record is DictationRecord,
// IdeaRecord or TaskRecord), its list file, and the list side of the sync source.
//
// Record provides toJson() (nullopt when it cannot be encoded), fromJson(object, failure), id, date,
// hasClip() and pulledReplaces(local, pulled), which decides whether a differing pulled record wins.
//
// Saving hands a copy of the list to the file's writer thread, which encodes only the records that
// changed since its last write (it keeps every record's encoded entry) and writes the file there.
template <typename Record>
class RecordStore : public VoiceRecordStore {
public:
    // Writes a pending delayed save; the writer then finishes the list file before it stops.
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
        m_removedHere.unite(wanted);
        for (const QString& id : upper)
            clearRetryNotice(id);
        save();
        report(upper);
    }

    void waitUntilWritten() override { m_writer.waitUntilWritten(); }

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
        if (index < 0) {
            // A record the list file held but this store could not read is still the user's: "missing"
            // would push a deletion of the account's copy.
            if (m_undecodable.contains(id) || (m_listUnreadable && !m_removedHere.contains(id)))
                return SyncLocal::busy();
            return SyncLocal::missing();
        }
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
        if (!value || !value->isObject()) {
            Log::error(QStringLiteral("store: registro %1/%2 recebido não é um objeto JSON; recusado")
                           .arg(rawValue(syncKind()), id.left(64)));
            return;
        }
        QString failure;
        const std::optional<Record> pulled = Record::fromJson(value->toObject(), &failure);
        if (!pulled) {
            // Non-finite numbers end here too: no stored number may be one.
            Log::error(QStringLiteral("store: registro %1/%2 recebido recusado (%3)")
                           .arg(rawValue(syncKind()), id.left(64), failure));
            return;
        }
        // A row whose data names another record is not trusted to overwrite that record.
        if (pulled->id != json::normalizeIdentifier(id))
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
        , m_writer(QDir(this->directory()).filePath(listFileName))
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

    [[nodiscard]] std::optional<QString> textOf(const QString& id) const override
    {
        const qsizetype index = indexOf(id);
        return index >= 0 ? std::optional(m_records.at(index).text) : std::nullopt;
    }

    // Hands the list to the writer thread; the list file follows shortly, whole.
    void save() override
    {
        m_writer.write([records = m_records, cache = m_encoded, path = m_writer.file().path()] {
            return encodeList(records, *cache, path);
        }, now());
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
    // What the writer thread keeps of the last list it encoded: each record with its entry, and the
    // number of the encoding that last met it.
    struct Encoded {
        Record record;
        QByteArray entry;
        quint64 pass = 0;
    };
    struct EncodedCache {
        QHash<QString, Encoded> byId;
        quint64 pass = 0;
    };

    // Runs on the writer thread. A record whose entry is cached and unchanged is not encoded again.
    // A record that cannot be encoded keeps its last written entry (or, never written, stays out of
    // the file) and never stops the others from being saved. The cache is updated in place: a save
    // of ten thousand records with one changed touches one entry.
    static QByteArray encodeList(const QList<Record>& records, EncodedCache& cache, const QString& path)
    {
        const quint64 pass = ++cache.pass;
        QList<QByteArray> entries;
        entries.reserve(records.size());
        qsizetype met = 0;
        for (const Record& record : records) {
            const auto cached = cache.byId.find(record.id);
            const bool known = cached != cache.byId.end();
            if (known && cached->pass != pass) {
                cached->pass = pass;
                ++met;
            }
            if (known && cached->record == record) {
                entries.append(cached->entry);
                continue;
            }
            const std::optional<QJsonObject> json = record.toJson();
            if (!json) {
                Log::error(QStringLiteral("store: registro %1 de %2 não pôde ser gravado; os outros foram")
                               .arg(record.id, path));
                if (known)
                    entries.append(cached->entry);
                continue;
            }
            // An element of the pretty-printed array: every line two spaces further in. JSON strings
            // hold no raw line breaks, so every one of them starts a line of the entry.
            QByteArray entry = json::encode(*json, json::Format::Pretty);
            entry.replace('\n', QByteArrayLiteral("\n  "));
            entry.prepend("  ");
            entries.append(entry);
            if (known) {
                cached->record = record;
                cached->entry = std::move(entry);
            } else {
                cache.byId.insert(record.id, Encoded{record, std::move(entry), pass});
                ++met;
            }
        }
        // Removed records are forgotten.
        if (met < cache.byId.size())
            cache.byId.removeIf([pass](typename QHash<QString, Encoded>::iterator item) { return item->pass != pass; });
        return RecordFileWriter::join(entries);
    }

    void load()
    {
        RecordListFile& file = m_writer.file();
        const RecordListFile::Contents contents = file.load();
        m_listUnreadable = !contents.readable;
        m_records = readRecords(contents, &m_undecodable, file.path());
        if (contents.isList && m_records.size() < contents.objects.size())
            file.markDamaged();
        // Originals set aside at earlier starts still hold records that could not be read.
        for (const QString& aside : file.asideCopies()) {
            if (const Result<QByteArray> bytes = readFile(aside))
                (void)readRecords(RecordListFile::parse(bytes.value()), &m_undecodable, {});
        }
        for (const Record& record : std::as_const(m_records))
            m_undecodable.remove(record.id);
    }

    // The records of a parsed list file; the ids of those that cannot be read go to undecodable (all
    // the ids the bytes name when they are no list at all). Each skipped record is logged when path is given.
    static QList<Record> readRecords(const RecordListFile::Contents& contents, QSet<QString>* undecodable,
                                     const QString& path)
    {
        if (!contents.isList) {
            undecodable->unite(RecordListFile::identifiersIn(contents.bytes));
            return {};
        }
        QList<Record> records;
        records.reserve(contents.objects.size());
        for (qsizetype index = 0; index < contents.objects.size(); ++index) {
            const QJsonObject& object = contents.objects.at(index);
            QString failure;
            if (std::optional<Record> record = Record::fromJson(object, &failure)) {
                records.append(std::move(*record));
                continue;
            }
            const QString id = json::normalizeIdentifier(object.value(QStringLiteral("id")).toString());
            if (!id.isEmpty())
                undecodable->insert(id);
            if (!path.isEmpty())
                Log::error(QStringLiteral("store: registro %1 de %2 ignorado (%3)").arg(index).arg(path, failure));
        }
        return records;
    }

    void removePulledDeletion(const QString& id)
    {
        if (indexOf(id) < 0)
            return;
        if (playing() == id)
            stopPlaying();
        removeClip(id);
        m_records.removeIf([&](const Record& record) { return record.id == id; });
        m_removedHere.insert(id);
        Q_EMIT recordsChanged();
        save();
    }

    RecordFileWriter m_writer;
    // Shared with the writer thread's encoding jobs, which run one at a time; the store never reads it.
    std::shared_ptr<EncodedCache> m_encoded = std::make_shared<EncodedCache>();
    QSet<QString> m_undecodable;   // ids the list file held in records this store could not read
    bool m_listUnreadable = false;  // the list file could not be read at all: any id may be the user's
    QSet<QString> m_removedHere;    // ids this store removed since it started
};

}  // namespace corvane
