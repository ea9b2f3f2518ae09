#pragma once

#include "backend/SyncEngine.h"
#include "backend/SyncSource.h"
#include "library/MediaRecord.h"
#include "library/ThumbnailCache.h"
#include "library/TranscriptionQueue.h"
#include "speech/Summarizer.h"
#include "stores/RecordFileWriter.h"

#include <QCoroTask>
#include <QFuture>
#include <chrono>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Clock;
class Defaults;
class RecordTitler;
class Workspace;

struct MediaLibraryServices {
    Defaults& defaults;
    Workspace& workspace;
    Clock& clock;
    SyncEngine& sync;
    // The timed lines of a local media file; without it nothing is transcribed.
    std::function<QCoro::Task<Result<QList<TranscriptLine>>>(QString path)> transcribe = {};
    // Summary, chapters and to-dos of a transcript; without it nothing is summarised.
    std::function<QCoro::Task<Result<Summarizer::RecordingSummary>>(QString title, std::optional<QString> description,
                                                                     QList<TranscriptLine> transcript)>
        summarize = {};
    RecordTitler* titler = nullptr;  // titles of untitled transcribed recordings; none without it
};

// The store of one kind of media: the records of every screenshot or screen recording with their
// versions, the media index on disk, thumbnails, the download cache of cloud-only files, and the file
// actions of the pages. Every change is reported to the sync engine. Lives on the GUI thread; slow
// work (scaling images, reading movie frames, copying files, writing the index) runs on worker
// threads and lands back here. Record ids are upper-case UUID strings throughout.
class MediaLibrary final : public QObject, public SyncSource {
    Q_OBJECT

public:
    using Kind = MediaKind;
    using Record = MediaRecord;
    using Version = MediaVersion;

    static constexpr int thumbnailMaximumSide = 320;  // screenshots, longer side
    static constexpr int frameWidth = 320;            // recordings, fitted within
    static constexpr int frameHeight = 180;
    static constexpr int thumbnailQuality = 80;
    // The received recordings whose last transcription failed, kept for the next start.
    static inline const QString failedArrivalsKey = QStringLiteral("library.transcriptFailed.recordings");

    // Loads the index (record by record) and empties this kind's download cache.
    MediaLibrary(Kind kind, MediaLibraryServices services, QObject* parent = nullptr);
    // The index writer finishes what it was handed before the library is gone.
    ~MediaLibrary() override;

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QList<Record>& records() const { return m_records; }
    // Positions in records() of the user's own items: those that did not come in through a request link.
    [[nodiscard]] const QList<qsizetype>& ownPositions() const;
    // The ids of those items, in the same order.
    [[nodiscard]] const QStringList& ownIDs() const;
    // The pictures in memory, within a budget; reading one counts as showing it.
    [[nodiscard]] const ThumbnailCache& thumbnails() const { return m_thumbnails; }
    [[nodiscard]] const QSet<QString>& processing() const { return m_processing; }
    [[nodiscard]] const QSet<QString>& transcribing() const { return m_transcribing; }
    [[nodiscard]] const QSet<QString>& transcriptFailed() const { return m_transcriptFailed; }
    [[nodiscard]] const QSet<QString>& summarizing() const { return m_summarizing; }
    [[nodiscard]] const QSet<QString>& summaryFailed() const { return m_summaryFailed; }
    // Records whose thumbnail is being made; at most one generation each.
    [[nodiscard]] const QSet<QString>& loadingThumbnails() const { return m_loadingThumbnails; }
    [[nodiscard]] QString indexPath() const;
    [[nodiscard]] static QString fallbackFolder(Kind kind);

    [[nodiscard]] std::optional<Record> record(const QString& id) const;

    // A new item at the top; nullopt when a record already has this path. With processing the engine
    // hears of it only from finishProcessing.
    std::optional<Record> add(const QString& path, bool processing);
    // The file becomes the record's new current version; the record waits in processing.
    void addVersion(const QString& id, const QString& path);
    void finishProcessing(const QString& id);
    // "Screenshot · <app>" for a record without a title (an empty title counts as one).
    void nameAfterApp(const QString& id, const QString& app);
    // The record's share link, made in the account when it has none yet; what copies it is CopyLink.
    [[nodiscard]] QCoro::Task<Result<QUrl>> shareLink(const Record& record);

    // Adds every earlier capture of this kind found directly in the folders, once per user.
    void importExisting(const QStringList& folders);

    // Puts the record's thumbnail into thumbnails(), later: from its file, read off the GUI thread, or
    // made from the media when there is none, fetched for it unless it is a recording of the user's
    // own that only the account holds. A record found without a picture is not looked at again until
    // it changes, gets a new version or finishes processing; one whose file could not be downloaded,
    // not for a minute.
    void loadThumbnail(const Record& record);
    static constexpr std::chrono::seconds fetchRetryAfter{60};
    // "<ID>-<VERSION>.jpg" in the thumbnail folder, for the current version.
    [[nodiscard]] static QString thumbnailPath(const Record& record);
    [[nodiscard]] static QString thumbnailPath(const QString& id, const QString& versionId);

    // True when the current file exists outside the cache and the fallback folder: the user's own copy.
    [[nodiscard]] bool isDownloaded(const Record& record) const;
    void switchVersion(const QString& id, const QString& versionId);
    // Where the version's file goes in the download cache; nullopt when it would leave the cache.
    [[nodiscard]] std::optional<QString> cachePath(const Record& record, const Version& version) const;
    // The record with its current file on disk, fetched into the cache when missing (once, however many
    // ask while it comes); nullopt when that fails, or when the record is gone or has another current
    // version once the fetch ends.
    [[nodiscard]] QCoro::Task<std::optional<Record>> ensureFile(Record record);
    // Trims the texts, stores an empty one as none and the file's own base name as no title; an edit
    // that leaves the record as it was is neither saved nor sent.
    void edit(const QString& id, const QString& title, const QString& description);
    void edit(const QString& id, const MediaEdit& change);
    // Drops records whose file is gone for good: not here (looked for off the GUI thread), not in the
    // download cache and never uploaded. Ends once they are dropped; a call while a look is under
    // way ends at once, and that look runs again when it is done.
    QCoro::Task<> refresh();
    void open(const Record& record);
    void reveal(const Record& record);
    void download(const Record& record, const QString& folder);
    // Moves the files to the trash, removes the records and reports every id given. An item that only
    // the account holds is fetched first and goes once its file is in the trash; one whose file cannot
    // be fetched stays listed (nothing is lost), one never uploaded and gone from here goes at once.
    void trash(const QStringList& ids);

    // Length and audio flag of a recording, read off the GUI thread.
    void loadDuration(const QString& id);
    // The transcript of the current version; the result lands on the version current at the start (or
    // the one that became current while its file was fetched) and on the same recording in its other
    // container. Fewer than six recognised words store an empty transcript. The run waits its turn in the
    // transcription queue (the record is transcribing meanwhile); one that ran out of time is tried
    // again on its own.
    void transcribe(const QString& id);
    // Summary, chapters and to-dos of the current version's transcript, when it has one.
    void summarize(const QString& id);

    // Blocks until the index holds every change made so far (quit, tests).
    void waitUntilWritten();

    // SyncSource
    [[nodiscard]] SyncKind syncKind() const override;
    [[nodiscard]] QStringList syncIDs() const override;
    [[nodiscard]] SyncLocal syncLocal(const QString& id) override;
    void applyRemote(const QString& id, const std::optional<QByteArray>& data) override;
    void didUpload(const QString& id) override;

    // Opens the record's share link (shareLink's answer, waited for as CopyLinkControl::open does) in
    // the browser, at a whole second when given; the local file (fetched when cloud-only) when no link
    // could be had.
    void openInBrowser(const Record& record, const Result<QUrl>& link, std::optional<double> seconds = std::nullopt);

Q_SIGNALS:
    void recordsChanged();
    void thumbnailsChanged();
    // The picture of one record arrived, changed or went (dropped for room included).
    void thumbnailChanged(const QString& id);
    void processingChanged();
    void transcribingChanged();
    void transcriptFailedChanged();
    void summarizingChanged();
    void summaryFailedChanged();

private:
    struct Encoded {
        Record record;
        QByteArray entry;
    };
    using EncodedCache = QHash<QString, Encoded>;

    void load();
    // Saves once at the end of this turn of the event loop, however many changes it held.
    void save();
    void handOverSave();
    void clearDownloadedCopies();
    [[nodiscard]] qsizetype indexOf(const QString& id) const;
    // Records that arrived this turn wait at the end of the list; they take their place by date here,
    // once, before the index is handed over (a pull of many rows sorts once, not once a row).
    void settleOrder();
    // Replaces the record at index; signals only a real change.
    void replace(qsizetype index, Record record);
    void setRecords(QList<Record> records);
    void report(const QString& id);
    void report(const QStringList& ids);
    void setThumbnail(const QString& id, const QImage& image);
    void dropThumbnail(const QString& id);
    void removeThumbnailFiles(const Record& record);
    void setMember(QSet<QString>& set, const QString& id, bool member, void (MediaLibrary::*changed)());
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QCoro::Task<std::optional<QImage>> makeThumbnail(Record record);
    [[nodiscard]] QCoro::Task<> runThumbnail(Record record);
    // After a failed download's wait: the views are told to ask for the picture again.
    void retryThumbnail(const QString& id);
    [[nodiscard]] QCoro::Task<> dropGoneFiles();
    [[nodiscard]] QCoro::Task<std::optional<QImage>> readStoredThumbnail(Record record);
    [[nodiscard]] QCoro::Task<> runOpen(Record record, bool reveal);
    [[nodiscard]] QCoro::Task<> runDownload(Record record, QString folder);
    [[nodiscard]] QCoro::Task<> showInFileManager(QString path);
    [[nodiscard]] QCoro::Task<> runRemoveUploaded(Record record);
    [[nodiscard]] QCoro::Task<> trashFromAccount(QStringList ids);
    void removeToTrash(const QStringList& ids);
    [[nodiscard]] QCoro::Task<> runLoadDuration(QString id, QString path);
    void startTranscription(const QString& id);
    [[nodiscard]] QCoro::Task<> runTranscribe(Record record);
    // A recording sent through a request link that has no transcript: transcribed on arrival.
    [[nodiscard]] bool awaitsTranscript(const Record& record) const;
    // Those of them whose last try failed say so after a start too: their ids are kept in the defaults.
    // One never tried, or whose turn a quit cut short, is not failed: it takes its turn once the engine
    // has started for the account (didUpload), and whenever it is found untried after that.
    void restoreFailedArrivals();
    void setTranscriptFailed(const QString& id, bool failed);
    void takeUpUntried(const Record& record);
    // A version without the words its same recording has (a writer that put them on one only) takes
    // them once the index is read; the records mended so are reported.
    void settleLoadedWords();
    [[nodiscard]] QCoro::Task<> runSummarize(Record record);
    [[nodiscard]] QCoro::Task<> autoTitle(QString id, QList<TranscriptLine> lines);

    Kind m_kind;
    MediaLibraryServices m_services;
    TranscriptionQueue m_transcriptions;
    QList<Record> m_records;
    ThumbnailCache m_thumbnails;
    QSet<QString> m_processing;
    QSet<QString> m_transcribing;
    QSet<QString> m_transcriptFailed;
    QSet<QString> m_summarizing;
    QSet<QString> m_summaryFailed;
    QSet<QString> m_loadingThumbnails;
    QSet<QString> m_trashing;  // fetched from the account on their way to the trash
    QHash<QString, QFuture<bool>> m_fetches;  // downloads under way, by "<ID>/<VERSION>": whether each came
    // Records, as they were, whose picture could not be had; asked again once they change, and after
    // `until` (uptime) when the answer was a failed download, which may go through later.
    struct NoPicture {
        Record record;
        std::optional<std::uint64_t> until;
    };
    QHash<QString, NoPicture> m_withoutPicture;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_indexPath;
    bool m_saveQueued = false;
    bool m_orderPending = false;
    // Where each record sits in m_records; rebuilt on the first lookup after the order changed.
    mutable QHash<QString, qsizetype> m_positions;
    mutable bool m_positionsValid = false;
    // What every page that opens asks of all records, made once per change of them: the ids in order
    // (syncIDs), ownPositions and ownIDs. Let go as recordsChanged is emitted.
    mutable std::optional<QStringList> m_ids;
    mutable std::optional<QList<qsizetype>> m_ownPositions;
    mutable std::optional<QStringList> m_ownIds;
    RecordFileWriter m_writer;
    // Shared with the writer thread's encoding jobs, which run one at a time; the library never reads it.
    std::shared_ptr<EncodedCache> m_encoded = std::make_shared<EncodedCache>();
};

}  // namespace corvane
