#pragma once

#include "backend/SyncEngine.h"
#include "backend/SyncKey.h"
#include "backend/SyncRemoteID.h"
#include "backend/SyncRemoteRow.h"
#include "backend/SyncRequestLink.h"
#include "backend/SyncChangePace.h"
#include "backend/SyncRetrySlot.h"
#include "backend/SyncSlug.h"
#include "backend/SyncSource.h"
#include "backend/SyncState.h"
#include "backend/SyncStateWriter.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/JSONValue.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class SyncRemote;

// The sync engine: an outbox of changed records that a flush pushes to the backend one at a time, in
// order, while the files of the next few upload side by side; the record's files going to the storage bucket or, for recordings and notes, to the object
// store. Stores never talk to the backend; they report changes and the engine asks them for the
// record's current state just before it pushes; a record that keeps changing waits for a pause
// between its pushes (SyncChangePace). Inbound, pull brings in rows written elsewhere for
// the account and reconcile repairs drift between the backend and the stores. The engine also makes
// share and request links. Lives on the GUI thread; every call comes there.
class Sync final : public QObject, public SyncEngine {
    Q_OBJECT
    Q_PROPERTY(int pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    using RemoteRow = SyncRemoteRow;
    using RemoteID = SyncRemoteID;
    using RequestLink = SyncRequestLink;

    static constexpr std::chrono::seconds retryDelay{30};
    static constexpr std::chrono::seconds refreshInterval{60};
    // While the account has a request link that takes items, what people send through it is pulled
    // this often, screenshots and recordings alike, instead of waiting for the next refresh.
    static constexpr std::chrono::seconds receivedInterval{3};
    // Refresh runs the full comparison only once more than this has passed since the last one.
    static constexpr std::chrono::seconds reconcileInterval{21600};
    static constexpr int pageSize = 500;  // rows per pull page and identifiers per listing page
    static constexpr int downloadChunk = 100;  // identifiers per download request of reconcile
    // Records a flush holds at once: the ones whose rows are being written and the next ones in the
    // outbox, whose files upload meanwhile. Rows are written in outbox order; the rows of records whose
    // files are in by then go together in one write.
    static constexpr int recordsInFlight = 16;
    // The engine's own error: the account has no membership row, so no workspace is known.
    static inline const QString noWorkspace = QStringLiteral("noWorkspace");
    static inline const QString offlineMessage =
        QStringLiteral("Offline. Changes are saved on this computer and sync when you're back online.");
    // The error of a record whose data is not JSON: refused for good, like a 4xx from the backend.
    static inline const QString recordNotJson = QStringLiteral("record_not_json");

    // statePath is the "sync.json" to load now and to rewrite after every change of the state.
    Sync(SyncRemote& remote, Clock& clock, QString statePath, QObject* parent = nullptr);
    ~Sync() override;

    // The application's engine over the backend client, on "sync.json" in the data folder; built on the
    // GUI thread's first call.
    [[nodiscard]] static Sync& shared();
    // "sync.json" in the application's data folder.
    [[nodiscard]] static QString defaultStatePath();
    // Where the media library keeps downloaded copies of cloud-only files; the engine never touches it.
    [[nodiscard]] static QString cacheFolder();

    [[nodiscard]] static Error noWorkspaceError();

    // The settings half of sync: start awaits its start, every refresh its pull. Unset, they are skipped.
    using Step = std::function<QCoro::Task<>()>;
    void setSettingsSteps(Step start, Step pull);
    // The public site that share and request links point into.
    void setShareBase(QUrl base) { m_shareBase = std::move(base); }
    // Where slugs take their randomness; the system's secure generator unless a test replaces it.
    void setRandomSource(SyncSlug::RandomSource source) { m_random = std::move(source); }

    // Each store serves one kind; registering a second store for a kind replaces the first. The
    // stores are borrowed and must outlive the engine (the application keeps them for the process).
    void registerSource(SyncSource& source);
    [[nodiscard]] const QMap<SyncKind, SyncSource*>& sources() const { return m_sources; }

    // The signed-in user and their workspace; a flush does nothing until both are known.
    [[nodiscard]] std::optional<QUuid> userID() const { return m_userID; }
    void setUserID(std::optional<QUuid> user) { m_userID = user; }
    [[nodiscard]] std::optional<QUuid> workspaceID() const { return m_workspaceID; }
    void setWorkspaceID(std::optional<QUuid> workspace) { m_workspaceID = workspace; }

    // SyncEngine: queue the key (a key already queued keeps its place) and schedule a flush.
    void changed(SyncKind kind, const QString& id) override;
    // Each identifier handled as the single form does, in order; the state goes to disk once for all of
    // them, before this returns, and one flush is scheduled.
    void changed(SyncKind kind, const QStringList& ids) override;
    using SyncEngine::changed;
    [[nodiscard]] bool isUploaded(SyncKind kind, const QString& id, const QString& file) const override;
    [[nodiscard]] QList<bool> areUploaded(SyncKind kind,
                                          const QList<std::pair<QString, QString>>& files) const override;
    [[nodiscard]] QCoro::Task<bool> fetchFile(SyncKind kind, QString id, QString file, QString destination) override;
    // True when the bucket refused one of the record's files as too large during this process.
    [[nodiscard]] bool isTooLarge(SyncKind kind, const QString& id) const;

    [[nodiscard]] int pending() const { return m_pending; }
    [[nodiscard]] bool isSyncing() const { return m_isSyncing; }
    // The user-facing text of the last failure; cleared when a flush handles a key without error.
    [[nodiscard]] const std::optional<QString>& lastError() const { return m_lastError; }
    [[nodiscard]] const QMap<QString, QSet<QString>>& tooLarge() const { return m_tooLarge; }

    [[nodiscard]] const SyncState& state() const { return m_state; }
    // The key whose row the running flush is writing; remote rows of it, and of the keys whose files
    // upload ahead of their turn (aheadInFlight), must not be applied meanwhile.
    [[nodiscard]] const std::optional<QString>& inFlight() const { return m_inFlight; }
    [[nodiscard]] const QStringList& aheadInFlight() const { return m_aheadKeys; }
    // The record data last written to the backend for a key, in this process.
    [[nodiscard]] std::optional<JSONValue> lastPushed(const QString& key) const;
    [[nodiscard]] bool isRetryPending() const { return m_retry.isArmed(); }

    // The start for the signed-in user: resets the state on a user change, finds the workspace (or
    // retries in 30 s), then settings start, pull, reconcile, queues records whose files never reached
    // the server, lets stores drop uploaded copies, flushes and installs the refresh triggers once.
    // A start asked for while one runs is run once more after it, for the user asked last.
    [[nodiscard]] QCoro::Task<> start(QUuid user);
    // Settings pull, pull, reconcile when due, then a flush. Nothing without a workspace.
    [[nodiscard]] QCoro::Task<> refresh();
    // The backend answers again after it was away (started anew): the retry that waits runs now, and a
    // start or flush still running when it came back, should it fail, retries at once rather than in 30 s.
    // With nothing failed, a flush sends whatever is queued.
    void backendReturned();
    // Brings in the rows that changed since the cursor. One at a time: asked for while one runs, it runs
    // once more afterwards. Failures land in lastError.
    [[nodiscard]] QCoro::Task<> pull();
    // Compares the identifiers of the backend with every store: downloads what only the server has,
    // queues what only this computer has, removes what the server holds as deleted. One at a time.
    [[nodiscard]] QCoro::Task<> reconcile();
    [[nodiscard]] bool isReconciling() const { return m_reconciling; }
    // Continuous-clock time at which the last reconcile completed in this process.
    [[nodiscard]] std::optional<std::uint64_t> lastReconcile() const { return m_lastReconcile; }

    // The share link of a record: the cached slug (no network, no workspace needed), else the workspace's
    // existing "shares" row, else a new one. One making per record at a time: a call while one runs takes
    // what that one made. A new row keeps its slug across tries until one succeeds, and the insert keeps a
    // row already there under it, so a try the account took without answering is never made twice.
    [[nodiscard]] QCoro::Task<Result<QUrl>> link(SyncKind kind, QString id) override;
    // A slug for a request link about to be made, chosen once before its first try.
    [[nodiscard]] Result<QString> newSlug() const;
    // Makes the request link of `slug` named `title`. Every try of one link passes the same slug: the row
    // is written under it (an existing one takes the title), one try at a time, and a try after one that
    // made it with this title asks nothing. So no retry, however late the first answer, makes a second.
    [[nodiscard]] QCoro::Task<Result<QUrl>> createRequest(QString slug, QString title);
    // Newest first.
    [[nodiscard]] QCoro::Task<Result<std::vector<RequestLink>>> requestLinks();
    [[nodiscard]] QCoro::Task<Result<Done>> renameRequest(QString slug, QString title);
    // Deletes the link's row; what the backend answers is not read.
    [[nodiscard]] QCoro::Task<Result<Done>> deleteRequest(QString slug);
    // True while an active request link is known: pulls then run every receivedInterval. Set by a
    // created link, by every listing of the links and by the look at the links that ends a start.
    [[nodiscard]] bool isWatchingRequests() const { return m_receivedTimer.has_value(); }

    // Drains the outbox in order. Returns at once without a workspace or user, or while another flush
    // runs (that one picks up whatever was queued meanwhile).
    [[nodiscard]] QCoro::Task<> flush();
    // A flush on the next turn of the event loop, so a store's change never re-enters the store.
    void scheduleFlush();

    // The file's path in the bucket: workspace and user in lower case, kind, identifier and name as
    // they are. Nothing before workspace and user are known, or for an identifier or name that fails
    // the outside-input check.
    [[nodiscard]] static std::optional<QString> storagePath(const std::optional<QUuid>& workspace,
                                                            const std::optional<QUuid>& user, SyncKind kind,
                                                            const QString& id, const QString& file);
    // Refused for good: a 4xx other than 401, 408 and 429 (the storage service's real status counts),
    // or record data that is not JSON. Retrying such a key cannot help, so it must not block the others.
    [[nodiscard]] static bool isPermanentRefusal(const Error& error);

Q_SIGNALS:
    void pendingChanged(int pending);
    void isSyncingChanged(bool isSyncing);
    void lastErrorChanged();
    void tooLargeChanged();

private Q_SLOTS:
    void applicationStateChanged(Qt::ApplicationState state);

private:
    enum class Queued { Added, AlreadyQueued, Ignored };
    // Puts a changed record's key in the outbox (once) without saving; an earlier user's key is ignored.
    Queued queue(const QString& key);
    QCoro::Task<> runStart(QUuid user);
    QCoro::Task<Result<QUuid>> personalWorkspace(QUuid user);
    void retryStart(QUuid user);
    QCoro::Task<Result<Done>> pullPages(QUuid user);
    // Applies the rows that decode, logging the others.
    void applyPage(const QJsonArray& rows);
    void apply(const RemoteRow& row);
    void enqueueMissingFiles();
    void installRefreshTriggers();
    void watchRequests(bool active);
    void armReceivedTimer();
    QCoro::Task<> lookAtRequests();
    void armRefreshTimer();
    void startRefresh();
    [[nodiscard]] bool isBusy(const QString& key) const;
    [[nodiscard]] bool isEarlierUsers(const QString& key) const;
    void forget(const QString& key);
    // Adds names the account holds for a record to what is known to be uploaded, keeping the others.
    void noteUploaded(const QString& key, const QStringList& files, const QStringList& inObjectStore);
    [[nodiscard]] QUrl siteLink(const QString& section, const QString& slug) const;
    [[nodiscard]] Turns& linkTurns(const QString& key);

    // storagePath, logging a name refused by the outside-input check.
    [[nodiscard]] static std::optional<QString> checkedPath(const std::optional<QUuid>& workspace,
                                                            const std::optional<QUuid>& user, SyncKind kind,
                                                            const QString& id, const QString& file);
    struct Taken;
    // Takes keys from the outbox, starting their files' uploads, until the flush holds recordsInFlight.
    void takeAhead(std::deque<Taken>& ahead);
    QCoro::Task<Result<Done>> handle(Taken& taken);
    // Puts the keys taken ahead back into the outbox, in their order, once their uploads have ended.
    QCoro::Task<> giveBack(std::deque<Taken>& ahead, qsizetype at);
    // The record's files not yet in the backend; a file is saved as uploaded as soon as it is.
    QCoro::Task<Result<Done>> pushFiles(SyncKind kind, QString id, QMap<QString, QString> files, QUuid workspace,
                                        QUuid user);
    // A record's row as its push writes it, naming the files that are in the backend.
    struct RowPush {
        QString key;
        QJsonObject row;
        JSONValue record;
        qsizetype fileCount = 0;
    };
    // Nothing when the record's data is not JSON.
    [[nodiscard]] std::optional<RowPush> rowPush(SyncKind kind, const QString& id, const QByteArray& data,
                                                 const QMap<QString, QString>& files, const QUuid& workspace) const;
    QCoro::Task<Result<Done>> pushRow(SyncKind kind, QString id, QByteArray data, QMap<QString, QString> files,
                                      QUuid workspace);
    // Rows of records whose files are in, written together in their order.
    QCoro::Task<Result<Done>> pushRows(std::vector<RowPush> rows);
    // Awaits the files of a taken record: true when they are in and its row can go with others.
    QCoro::Task<bool> filesIn(Taken& taken);
    // The bookkeeping of a record whose push succeeded.
    void pushed(Taken& taken);
    // The rows a pull passed over while their push was on its way, read again by id once it is done: the
    // cursor moved past them, and the account may hold more than the push wrote (a version it added).
    QCoro::Task<> readPassedOver();
    QCoro::Task<Result<Done>> pushDeleted(SyncKind kind, QString id, QUuid workspace, QUuid user);
    [[nodiscard]] qsizetype nextKeyIndex() const;
    // Arms a flush for when the first record held back as still changing may go (none after a failed
    // push: its retry comes first).
    void wakeForHeldKeys(bool waitsForRetry);
    void startFlush();
    void fail(const Error& error);
    void retryFlush();
    // A start or flush ended: once neither runs, a retry armed by a run the backend's return overtook
    // goes at once.
    void runEnded();
    // Writes the state file and returns once it is on disk.
    void save();
    // Hands the state to the writer and goes on; a flush waits for it before it ends. Any text on disk
    // meanwhile is an earlier state, which at worst pushes a record or a file once more.
    void saveSoon();
    // The keys taken from the outbox for pushing, the running one first.
    [[nodiscard]] QStringList takenKeys() const;
    // The state as it is saved: the taken keys back at the front of its outbox.
    [[nodiscard]] static SyncState withTakenKeys(SyncState state, const QStringList& taken);
    void setPending(int pending);
    void setSyncing(bool syncing);
    void setLastError(std::optional<QString> error);

    SyncRemote& m_remote;
    Clock& m_clock;
    QString m_statePath;
    SyncStateWriter m_writer;
    QMap<SyncKind, SyncSource*> m_sources;
    SyncState m_state;
    std::optional<QUuid> m_userID;
    std::optional<QUuid> m_workspaceID;
    bool m_flushing = false;
    std::optional<QString> m_inFlight;
    QStringList m_aheadKeys;
    QMap<QString, JSONValue> m_lastPushed;
    QSet<QString> m_passedOver;  // keys whose row a pull passed over while their push was on its way
    QSet<QString> m_refusedThisFlush;
    SyncRetrySlot m_retry;
    bool m_returnedMidRun = false;  // the backend came back while a start or flush ran
    SyncChangePace m_pace;
    Step m_settingsStart;
    Step m_settingsPull;
    QUrl m_shareBase;
    SyncSlug::RandomSource m_random = SyncSlug::systemRandom;
    bool m_starting = false;
    std::optional<QUuid> m_startAgain;
    bool m_pulling = false;
    bool m_pullAgain = false;
    bool m_reconciling = false;
    std::optional<std::uint64_t> m_lastReconcile;
    std::optional<Clock::TimerId> m_pullTimer;
    std::optional<Clock::TimerId> m_receivedTimer;
    // Link makings take turns per record key or request ("request/<slug>").
    std::map<QString, std::unique_ptr<Turns>> m_linkTurns;
    QHash<QString, QString> m_shareSlugs;    // a record key's slug until its share row is made
    QHash<QString, QString> m_madeRequests;  // slug → the title it was made with in this run

    int m_pending = 0;
    bool m_isSyncing = false;
    std::optional<QString> m_lastError;
    QMap<QString, QSet<QString>> m_tooLarge;
};

}  // namespace corvane
