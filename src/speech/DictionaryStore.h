#pragma once

#include "backend/SyncSource.h"
#include "foundation/AtomicFile.h"
#include "speech/DictionaryEntry.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

class Clock;
class SyncEngine;

// The personal dictionary: "dictionary.json", the list the dictionary page shows, the corrections of
// every transcript (through Vocabulary) and the sync source of kind "dictionary".
// Lives on the main thread. The list in memory is the truth; the file is read once and rewritten
// after every change.
class DictionaryStore final : public QObject, public SyncSource {
    Q_OBJECT

public:
    using Entry = DictionaryEntry;

    DictionaryStore(QString filePath, SyncEngine& sync, Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] const QList<Entry>& entries() const { return m_entries; }
    [[nodiscard]] QString filePath() const { return m_filePath; }

    // False when refused: empty word, misheard form equal to the word, or the same entry again.
    bool add(const QString& word, const std::optional<QString>& from = std::nullopt);
    void update(const QString& id, const QString& word, const std::optional<QString>& from);
    void remove(const QSet<QString>& ids);

    [[nodiscard]] SyncKind syncKind() const override { return SyncKind::Dictionary; }
    [[nodiscard]] QStringList syncIDs() const override;
    [[nodiscard]] SyncLocal syncLocal(const QString& id) override;
    void applyRemote(const QString& id, const std::optional<QByteArray>& data) override;
    void didUpload(const QString&) override {}

    // The file's bytes for these entries: pretty-printed, keys in field order, not sorted.
    [[nodiscard]] static QByteArray encodeFile(const QList<Entry>& entries);

Q_SIGNALS:
    void entriesChanged();

private:
    void load();
    void setEntries(QList<Entry> entries);
    void save();

    QString m_filePath;
    StoredFile m_file;
    SyncEngine& m_sync;
    Clock& m_clock;
    QList<Entry> m_entries;
};

}  // namespace corvane
