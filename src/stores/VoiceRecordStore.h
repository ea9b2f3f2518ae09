#pragma once

#include "backend/SyncSource.h"
#include "stores/ClipPlayer.h"
#include "foundation/Clock.h"
#include "stores/VoiceStoreServices.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class ClipPlayer;
class ClipTranscriber;
class RecordTitler;
class SyncEngine;

// What the dictation, idea and task stores do alike, whatever their record: the folder with one WAV
// clip per spoken record, playback, the transcript retry from a clip, generated titles, the delayed
// save after edits, and the clip side of the sync source. The typed list lives in RecordStore.
//
// Lives on the main thread. Its coroutines (fetch before playback, retry, title) hold the store
// through a QPointer and stop when it is gone; its timers run on the injected clock with the store
// as context, so they die with it.
class VoiceRecordStore : public QObject, public SyncSource {
    Q_OBJECT

public:
    ~VoiceRecordStore() override;

    // Upper-case id of the record whose clip plays; empty when nothing plays.
    [[nodiscard]] const QString& playing() const { return m_playing; }
    // Ids of the records whose transcript is being redone.
    [[nodiscard]] const QSet<QString>& retrying() const { return m_retrying; }
    // Why the last retry of a record left its text as it was (it heard nothing, or the text changed
    // while it ran); empty when there is nothing to say. Lasts until the record's text is edited or
    // retried again; retryingChanged tells of a change.
    [[nodiscard]] QString retryNotice(const QString& id) const { return m_retryNotices.value(id); }
    static inline const QString retryHeardNothing = QStringLiteral("The retry heard no speech; the text is unchanged.");
    static inline const QString retryTextChanged =
        QStringLiteral("The text was edited during the retry, so it was kept.");
    [[nodiscard]] const QString& directory() const { return m_directory; }
    // The clip of a record: its upper-case id and ".wav" in the store's folder.
    [[nodiscard]] QString clipPath(const QString& id) const;

    // Stops the record's clip when it plays; otherwise plays it, fetching it from the account first
    // when it is not on disk.
    void togglePlay(const QString& id);

    // How long after the last edit of a run of edits the list is written and its records reported:
    // short enough that a process killed while the user types loses no more than a keystroke or two.
    static constexpr std::chrono::milliseconds saveDelay{100};

    // Writes a pending delayed save at once and reports its records.
    void flushPendingSave();
    // flushPendingSave(), then waits until the list file holds every change. Runs when the
    // application quits (connected to QCoreApplication::aboutToQuit), so that no change is lost.
    void flush();
    // Waits until the list file holds every save asked for so far; a pending delayed save stays pending.
    virtual void waitUntilWritten() = 0;
    [[nodiscard]] bool hasPendingSave() const { return m_saveTimer.has_value(); }

    [[nodiscard]] SyncKind syncKind() const override { return m_kind; }
    // Drops the local clip once the account holds it, unless it plays or is being retried.
    void didUpload(const QString& id) override;

    // The file name of every clip in the account.
    static inline const QString cloudClipName = QStringLiteral("audio.wav");

Q_SIGNALS:
    void recordsChanged();
    void playingChanged(const QString& id);
    // A retry started or ended, or a retry's notice came or went.
    void retryingChanged();

protected:
    // How a playback ends: the dictation store listens to the player, the idea and task stores time
    // the clip's length (plus 0.2 s) on the clock.
    enum class PlaybackEnd { PlayerFinished, ClipLengthTimer };

    VoiceRecordStore(SyncKind kind, QString directory, VoiceStoreServices services,
                     std::unique_ptr<ClipPlayer> player, PlaybackEnd playbackEnd, QObject* parent);

    // Exact comparison with the upper-case id.
    [[nodiscard]] virtual bool containsRecord(const QString& id) const = 0;
    // Writes the whole list file.
    virtual void save() = 0;
    // The record's text; nullopt when the record is gone.
    [[nodiscard]] virtual std::optional<QString> textOf(const QString& id) const = 0;
    // Puts a retried transcript into the record, saves and reports; false when the record is gone.
    // Called only with text that is not blank, while the record holds the text the retry began from.
    virtual bool applyRetriedText(const QString& id, const QString& text, const QString& engine,
                                  const QString& formatter) = 0;
    // Titled records: the current title, and how a generated one is applied.
    [[nodiscard]] virtual std::optional<QString> titleOf(const QString& id) const;
    virtual void applyGeneratedTitle(const QString& id, const QString& title);

    void report(const QString& id);
    void report(const QStringList& ids);

    // Clips are written atomically, so a clip on disk is always whole.
    void writeClip(const QString& id, const QByteArray& samples);
    void removeClip(const QString& id);
    [[nodiscard]] bool clipOnDisk(const QString& id) const;
    [[nodiscard]] bool clipUploaded(const QString& id) const;

    void stopPlaying();

    // The user's own change of the text (an edit, a deletion) ends what the last retry had to say.
    void clearRetryNotice(const QString& id);

    // Replaces the general clipboard with plain text; the application stays its owner.
    static void putOnClipboard(const QString& text);

    // Starts a retry of the record's transcript with the engine ("voxtralRealtime" is redone in batch
    // as "voxtralBatch"); nullopt when one already runs for it.
    [[nodiscard]] std::optional<QCoro::Task<>> startRetry(const QString& id, QString engine, QString formatter);

    // Asks for a title made from text; applied only while the record still carries placeholder. When
    // the model gives none (or there is no model), fallback is applied instead, when one is given.
    void requestTitle(const QString& id, const QString& text, const QString& placeholder, const QString& prompt,
                      const std::optional<QString>& fallback = std::nullopt);

    // Saves and reports 0.5 s after the last of a run of edits; every record edited in the run is reported.
    void scheduleDelayedSave(const QString& id);

    // The current time in whole seconds, as records keep it.
    [[nodiscard]] QDateTime now() const;

private:
    [[nodiscard]] QCoro::Task<bool> ensureAudio(QString id);
    QCoro::Task<> fetchThenPlay(QString id);
    QCoro::Task<> retryClip(QString id, QString engine, QString formatter, QString before);
    void setRetryNotice(const QString& id, const QString& notice);
    QCoro::Task<> makeTitle(QString id, QString input, QString formatter, QString placeholder, QString prompt,
                            std::optional<QString> fallback);
    // Applies title while the record still carries placeholder: the user's own title wins.
    void applyTitleOverPlaceholder(const QString& id, const QString& title, const QString& placeholder);
    void startPlayback(const QString& id);
    void setPlaying(const QString& id);
    void setRetrying(const QString& id, bool isRetrying);
    void writeDelayedSave();

    SyncKind m_kind;
    QString m_directory;
    SyncEngine& m_sync;
    ClipTranscriber& m_transcriber;
    RecordTitler* m_titler;
    Clock& m_clock;
    std::unique_ptr<ClipPlayer> m_player;
    PlaybackEnd m_playbackEnd;

    QString m_playing;
    QSet<QString> m_retrying;
    QHash<QString, QString> m_retryNotices;
    std::uint64_t m_playback = 0;  // counts playbacks, so an old end timer never ends a newer one
    std::optional<Clock::TimerId> m_endTimer;
    std::optional<Clock::TimerId> m_saveTimer;
    QStringList m_pendingSaveIds;
};

}  // namespace corvane
