#pragma once

#include "backend/SyncSource.h"
#include "foundation/Result.h"
#include "speech/SummaryInput.h"
#include "speech/TranscriptLine.h"
#include "speech/TranscriptSegment.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

class Clock;
class Defaults;
class RecordTitler;
class SyncEngine;

// The user's meeting notes: one folder per note under the notes root, holding "note.json" and the two
// tracks "mic.wav" (the user) and "system.wav" (the call). Loads every note at once; lists the ended ones
// (and any left unfinished at a crash), newest first. Also the sync source of kind "note", and makes
// titles, summaries and second transcriptions of its notes. Lives on the GUI thread for the process.
//
// A note's id becomes a folder name only when SyncName::isSafe accepts it: ids from note files or from the
// account that fail are logged and left alone. Two folders holding one id (a folder duplicated by hand)
// list one note: the folder named after the id, else the first by name; the other is logged. Edits go
// to the folder the note was loaded from, and a delete removes every folder that held it. A note folder
// that is a link may lead anywhere: it is neither listed nor entered, and a note written where one stands
// sets the link aside first.
class MeetingStore final : public QObject, public SyncSource {
    Q_OBJECT

public:
    struct Record {
        QString id;
        QString title;
        std::optional<QString> service;
        std::optional<QString> app;
        QDateTime startedAt;
        std::optional<QDateTime> endedAt;
        double duration = 0;
        QString notes;
        std::optional<QList<TranscriptSegment>> transcript;
        std::optional<QString> summary;
        std::optional<QDateTime> summarizedAt;

        // Absent optionals are left out; dates in whole seconds, non-finite numbers as 0.
        [[nodiscard]] QJsonObject toJson() const;
        // Needs "id", "title", "startedAt", "duration" and "notes"; a value of the wrong type fails.
        [[nodiscard]] static std::optional<Record> fromJson(const QJsonObject& json);
        [[nodiscard]] static std::optional<Record> decode(const QByteArray& data);
        // A note file's record, or why it is none. The bytes are let go as soon as they are parsed, so
        // a long transcript is not held in several forms at once.
        [[nodiscard]] static Result<Record> decodeFile(QByteArray data);
        // As the file and the account hold it: dates cut to whole seconds, non-finite numbers 0.
        [[nodiscard]] Record normalized() const;
        // "note.json": the pretty form of toJson(), written straight out.
        [[nodiscard]] QByteArray encodedFile() const;
        [[nodiscard]] SummaryInput summaryInput() const;

        friend bool operator==(const Record&, const Record&) = default;
    };

    struct Track {
        QString path;
        Speaker speaker;
    };

    // What the store borrows; each outlives it.
    struct Services {
        SyncEngine& sync;
        Defaults& defaults;
        Clock* clock = nullptr;          // null: the system clock
        RecordTitler* titler = nullptr;  // null: no titles are made
        std::function<QCoro::Task<Result<QString>>(SummaryInput)> summarize;
        // The timed lines of a track, corrected with the personal dictionary.
        std::function<QCoro::Task<Result<QList<TranscriptLine>>>(QString)> transcribe;
        std::function<QCoro::Task<Result<QUrl>>(SyncKind, QString)> link;
    };

    static inline const QString newNoteTitle = QStringLiteral("New note");
    static inline const QString summaryFailed = QStringLiteral("Couldn't summarize this note. Try again.");
    static inline const QString nothingSaid = QStringLiteral("Nothing was said in this note's audio.");
    static inline const QString transcriptionFailed = QStringLiteral("Couldn't transcribe this note. Try again.");
    static constexpr qsizetype titleTextLimit = 6000;
    static constexpr std::chrono::seconds titleDeadline{15};

    // root: the notes root, created when missing, then every note is loaded.
    explicit MeetingStore(Services services, QString root = defaultRoot(), QObject* parent = nullptr);
    // Tries once more to write what could not be written; a note still unwritten then is found again at the
    // next start from its folder (see load).
    ~MeetingStore() override;

    // "Meetings" in the application's data folder.
    [[nodiscard]] static QString defaultRoot();
    [[nodiscard]] static const QStringList& trackFiles();
    [[nodiscard]] static QString timestamp(double seconds);
    // Whether an ended note is summarised: true unless a Boolean false is stored.
    static inline const QString summarizeKey = QStringLiteral("notetaker.summarize");
    [[nodiscard]] static bool summarizesAutomatically(const Defaults& defaults);
    // Calls `changed` in the context each time that choice turns, whoever stores it.
    static void followSummarizes(Defaults& defaults, QObject* context, std::function<void()> changed);
    // The choice as this store's defaults hold it; summarizesAutomaticallyChanged tells of a turn.
    [[nodiscard]] bool summarizesAutomatically() const { return summarizesAutomatically(m_services.defaults); }

    [[nodiscard]] const QString& root() const { return m_root; }
    // The note's folder (the one it was loaded from); empty for an id that cannot be a folder name.
    [[nodiscard]] QString folder(const QString& id) const;
    [[nodiscard]] const QList<Record>& records() const { return m_records; }
    [[nodiscard]] std::optional<Record> record(const QString& id) const;

    // A new note begun now, with its folder. Neither written nor listed. Two notes begun in the same
    // second get "-2", "-3", … after the time; an id deleted during this run is skipped likewise.
    [[nodiscard]] Record newRecord(const QString& title, const std::optional<QString>& service,
                                   const std::optional<QString>& app);
    // The note's folder, made again when it is missing; fails with the errno in status (ENOSPC on a
    // full disk).
    [[nodiscard]] Result<Done> makeFolder(const QString& id);
    // Writes the note file; lists an ended note; reports an ended note to the sync engine.
    void save(const Record& record);
    // A note begun that is not kept (it never had room to record and holds nothing the user wrote): its
    // folder goes and a file of it that waits is never written. It was never listed nor reported, and
    // is not now; its id is not given again in this run.
    void discard(const QString& id);
    // Whether a note's file holds the note as last saved, or else why it still waits in memory: for room
    // on the disk, or after another failure. Either is tried again on its own (soon at first, then
    // every 30 s) and by the note's next save.
    enum class FileState { Written, WaitsForRoom, WaitsForNextSave };
    [[nodiscard]] FileState fileState(const QString& id) const;
    // The notes whose file waits for room on the disk, newest first: what a quit now would leave unwritten.
    [[nodiscard]] QList<Record> waitingForRoom() const;
    // A late live segment into a listed note, kept sorted by start.
    void appendSegment(const TranscriptSegment& segment, const QString& id);
    // Removes the listed notes' folders, unlists them and reports every id.
    void deleteNotes(const QSet<QString>& ids);
    // An ended note's share link, made in the account when it has none yet; a note not ended has none.
    [[nodiscard]] QCoro::Task<Result<QUrl>> shareLink(Record record);

    // Titles and summaries.
    void autoTitle(const QString& id);
    void summarize(const Record& record);
    [[nodiscard]] const QSet<QString>& summarizing() const { return m_summarizing; }
    [[nodiscard]] const QHash<QString, QString>& summaryErrors() const { return m_summaryErrors; }

    // Audio and a second transcription.
    [[nodiscard]] bool hasAudio(const Record& record) const;
    void retryTranscript(const Record& record);
    [[nodiscard]] const QSet<QString>& retranscribing() const { return m_retranscribing; }
    [[nodiscard]] const QHash<QString, QString>& transcriptErrors() const { return m_transcriptErrors; }

    // SyncSource
    [[nodiscard]] SyncKind syncKind() const override { return SyncKind::Note; }
    [[nodiscard]] QStringList syncIDs() const override;
    [[nodiscard]] SyncLocal syncLocal(const QString& id) override;
    void applyRemote(const QString& id, const std::optional<QByteArray>& data) override;
    void didUpload(const QString& id) override;

Q_SIGNALS:
    void recordsChanged();
    void summarizingChanged();
    void summaryErrorsChanged();
    void retranscribingChanged();
    void transcriptErrorsChanged();
    void summarizesAutomaticallyChanged();
    // The state of one or more notes' files changed.
    void fileStatesChanged();

private:
    void load();
    // The note's folder and the stale copies found with it.
    void removeFolders(const QString& id);
    // Writes the note file and updates the list; never reports.
    void write(const Record& record);
    // A note file that cannot be written is kept in memory until it is written or the note goes, and
    // tried again on its own, soon at first, then every 30 s. False until written.
    bool writeFile(const Record& record);
    [[nodiscard]] Result<Done> writeNoteFile(const Record& record);
    void keepUnwritten(const Record& note, bool noRoom);
    void forgetUnwritten(const QString& id);
    void scheduleRewrite();
    // Tries every note kept; true while one is still not written.
    bool rewriteUnwritten();
    [[nodiscard]] qsizetype indexOf(const QString& id) const;
    void sortNewestFirst();
    [[nodiscard]] Clock& clock() const;

    QCoro::Task<> makeTitle(QString id, QString text);
    QCoro::Task<> makeSummary(Record record);
    QCoro::Task<> transcribeAgain(Record record);
    // The note's tracks, fetched when only the account holds them; an error when one that should exist
    // cannot be had.
    QCoro::Task<Result<QList<Track>>> tracks(Record record);

    void setSummaryError(const QString& id, const std::optional<QString>& message);
    void setTranscriptError(const QString& id, const std::optional<QString>& message);
    void setSummarizing(const QString& id, bool on);
    void setRetranscribing(const QString& id, bool on);

    Services m_services;
    QString m_root;
    QList<Record> m_records;
    QHash<QString, QString> m_folders;     // id → folder it was loaded from, where that is not root/id
    QHash<QString, QStringList> m_copies;  // id → other folders that held it at load
    QSet<QString> m_summarizing;
    QHash<QString, QString> m_summaryErrors;
    QSet<QString> m_retranscribing;
    QHash<QString, QString> m_transcriptErrors;
    QSet<QString> m_deletedIds;
    QSet<QString> m_unreadable;  // note files that did not load: kept aside before a write replaces one
    struct Unwritten {
        Record note;  // the newest copy
        bool noRoom = false;  // its last write found the disk without room
    };
    QHash<QString, Unwritten> m_unwritten;  // each note whose file could not be written
    std::optional<std::uint64_t> m_rewrite;  // the clock's timer of the next try
    int m_rewriteTries = 0;
};

}  // namespace corvane
