#include "stores/VoiceRecordStore.h"

#include "audio/WAV.h"
#include "backend/SyncEngine.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileWrites.h"
#include "foundation/Graphemes.h"
#include "stores/ClipPlayer.h"
#include "stores/ClipTranscriber.h"
#include "stores/QtClipPlayer.h"
#include "stores/RecordFields.h"
#include "stores/RecordTitler.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

constexpr auto playbackSlack = 200ms;
constexpr auto retryFormatDeadline = 10s;
constexpr auto titleDeadline = 15s;
constexpr qsizetype titleInputLimit = 6000;  // characters as the user sees them
constexpr int clipBytesPerSecond = 32000;     // 16 kHz, mono, 16-bit

}  // namespace

VoiceRecordStore::VoiceRecordStore(SyncKind kind, QString directory, VoiceStoreServices services,
                                   std::unique_ptr<ClipPlayer> player, PlaybackEnd playbackEnd, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_directory(std::move(directory))
    , m_sync(services.sync)
    , m_transcriber(services.transcriber)
    , m_titler(services.titler)
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_player(player ? std::move(player) : std::make_unique<QtClipPlayer>())
    , m_playbackEnd(playbackEnd)
{
    QDir().mkpath(m_directory);  // a failure shows later as failed writes, which are ignored
    connect(m_player.get(), &ClipPlayer::finished, this, [this] {
        if (m_playbackEnd == PlaybackEnd::PlayerFinished)
            setPlaying({});
    });
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &VoiceRecordStore::flush);
}

VoiceRecordStore::~VoiceRecordStore()
{
    if (m_saveTimer)
        m_clock.cancel(*m_saveTimer);
    if (m_endTimer)
        m_clock.cancel(*m_endTimer);
}

QString VoiceRecordStore::clipPath(const QString& id) const
{
    return QDir(m_directory).filePath(id.toUpper() + u".wav"_s);
}

std::optional<QString> VoiceRecordStore::titleOf(const QString&) const
{
    return std::nullopt;
}

void VoiceRecordStore::applyGeneratedTitle(const QString&, const QString&) {}

void VoiceRecordStore::report(const QString& id)
{
    m_sync.changed(m_kind, id);
}

void VoiceRecordStore::report(const QStringList& ids)
{
    if (!ids.isEmpty())
        m_sync.changed(m_kind, ids);
}

void VoiceRecordStore::writeClip(const QString& id, const QByteArray& samples)
{
    // A failed write leaves the record without a clip; playback and retry then find nothing.
    (void)writeFileAtomically(clipPath(id), WAV::data(samples));
}

void VoiceRecordStore::removeClip(const QString& id)
{
    removeFile(clipPath(id));
}

bool VoiceRecordStore::clipOnDisk(const QString& id) const
{
    return QFileInfo(clipPath(id)).isFile();
}

bool VoiceRecordStore::clipUploaded(const QString& id) const
{
    return m_sync.isUploaded(m_kind, id, cloudClipName);
}

QDateTime VoiceRecordStore::now() const
{
    return RecordFields::wholeSeconds(m_clock.now());
}

void VoiceRecordStore::putOnClipboard(const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;  // no clipboard without a GUI application
    QGuiApplication::clipboard()->setText(text);
}

// MARK: playback

void VoiceRecordStore::setPlaying(const QString& id)
{
    if (id == m_playing)
        return;
    m_playing = id;
    Q_EMIT playingChanged(id);
}

void VoiceRecordStore::stopPlaying()
{
    m_player->stop();
    ++m_playback;
    if (m_endTimer) {
        m_clock.cancel(*m_endTimer);
        m_endTimer.reset();
    }
    setPlaying({});
}

void VoiceRecordStore::togglePlay(const QString& id)
{
    if (!m_playing.isEmpty() && m_playing == id) {
        stopPlaying();
        return;
    }
    stopPlaying();
    if (clipOnDisk(id))
        startPlayback(id);
    else
        fetchThenPlay(id);
}

void VoiceRecordStore::startPlayback(const QString& id)
{
    const QString path = clipPath(id);
    if (!m_player->play(path))
        return;
    const std::uint64_t playback = ++m_playback;
    setPlaying(id);
    if (m_playbackEnd != PlaybackEnd::ClipLengthTimer)
        return;
    // The length follows from the size, so the end does not depend on the player's own reports.
    const qint64 sampleBytes = std::max<qint64>(0, QFileInfo(path).size() - WAV::headerSize);
    const auto length = std::chrono::nanoseconds(sampleBytes * 1'000'000'000LL / clipBytesPerSecond) + playbackSlack;
    m_endTimer = m_clock.schedule(length, this, [this, playback] {
        if (playback != m_playback)
            return;
        m_endTimer.reset();
        setPlaying({});
    });
}

QCoro::Task<bool> VoiceRecordStore::ensureAudio(QString id)
{
    return m_sync.fetchFile(m_kind, id, cloudClipName, clipPath(id));
}

QCoro::Task<> VoiceRecordStore::fetchThenPlay(QString id)
{
    QPointer<VoiceRecordStore> guard(this);
    const bool fetched = co_await ensureAudio(id);
    if (!guard || !fetched)
        co_return;
    if (!containsRecord(id)) {
        removeClip(id);  // deleted while the clip came down: keep no orphan
        co_return;
    }
    if (clipOnDisk(id))
        togglePlay(id);
}

// MARK: retry

void VoiceRecordStore::setRetrying(const QString& id, bool isRetrying)
{
    const bool changed = isRetrying ? !m_retrying.contains(id) : m_retrying.contains(id);
    if (!changed)
        return;
    if (isRetrying)
        m_retrying.insert(id);
    else
        m_retrying.remove(id);
    Q_EMIT retryingChanged();
}

void VoiceRecordStore::setRetryNotice(const QString& id, const QString& notice)
{
    if (m_retryNotices.value(id) == notice)
        return;
    if (notice.isEmpty())
        m_retryNotices.remove(id);
    else
        m_retryNotices.insert(id, notice);
    Q_EMIT retryingChanged();
}

void VoiceRecordStore::clearRetryNotice(const QString& id)
{
    setRetryNotice(id, {});
}

std::optional<QCoro::Task<>> VoiceRecordStore::startRetry(const QString& id, QString engine, QString formatter)
{
    if (m_retrying.contains(id))
        return std::nullopt;
    setRetryNotice(id, {});
    setRetrying(id, true);
    // The realtime engine cannot take a finished clip; its batch sibling redoes it.
    if (engine == u"voxtralRealtime"_s)
        engine = u"voxtralBatch"_s;
    // The text the retry may replace: anything else there when it ends was put there meanwhile.
    return retryClip(id, std::move(engine), std::move(formatter), textOf(id).value_or(QString()));
}

QCoro::Task<> VoiceRecordStore::retryClip(QString id, QString engine, QString formatter, QString before)
{
    QPointer<VoiceRecordStore> guard(this);
    const auto leave = qScopeGuard([guard, id] {
        if (guard)
            guard->setRetrying(id, false);
    });
    try {
        const bool fetched = co_await ensureAudio(id);
        if (!guard || !fetched)
            co_return;
        if (!containsRecord(id)) {
            removeClip(id);
            co_return;
        }
        // A clip is audio, not JSON: bounded only by what a WAV file can hold.
        const Result<QByteArray> clip = readFile(clipPath(id), std::int64_t{1} << 32);
        if (!clip || clip.value().size() <= WAV::headerSize)
            co_return;
        ClipTranscriber& transcriber = m_transcriber;
        const std::optional<QString> transcript =
            co_await transcriber.transcribe(clip.value().mid(WAV::headerSize), engine);
        if (!guard || !transcript)
            co_return;
        const std::optional<QString> formatted = co_await transcriber.format(*transcript, formatter, retryFormatDeadline);
        if (!guard)
            co_return;
        const bool cleaned = formatted && !formatted->trimmed().isEmpty();
        const QString corrected = transcriber.applyVocabulary(cleaned ? *formatted : *transcript);
        // The record may have been edited or deleted while we waited: it is looked up again, and
        // what the user typed meanwhile stays. Silence replaces nothing.
        const std::optional<QString> current = textOf(id);
        if (!current)
            co_return;
        if (corrected.trimmed().isEmpty()) {
            setRetryNotice(id, retryHeardNothing);
            co_return;
        }
        if (*current != before) {
            setRetryNotice(id, retryTextChanged);
            co_return;
        }
        // It names the clean-up that shaped its text: none when the formatter gave nothing.
        applyRetriedText(id, corrected, engine, cleaned ? formatter : u"off"_s);  // the formatters' "off"
    } catch (...) {
        // A failing recogniser leaves the record as it was, like any other failed retry.
    }
}

// MARK: titles

void VoiceRecordStore::requestTitle(const QString& id, const QString& text, const QString& placeholder,
                                    const QString& prompt, const std::optional<QString>& fallback)
{
    const QString input = firstGraphemes(text.trimmed(), titleInputLimit);
    if (!m_titler || input.isEmpty()) {
        if (fallback && !fallback->isEmpty())
            applyTitleOverPlaceholder(id, *fallback, placeholder);
        return;
    }
    QString formatter = m_titler->savedFormatter();
    if (formatter.isEmpty() || formatter == u"off"_s)
        formatter = u"qwenGroq"_s;  // a title needs a model even when clean-up is switched off
    makeTitle(id, input, formatter, placeholder, prompt, fallback);
}

QCoro::Task<> VoiceRecordStore::makeTitle(QString id, QString input, QString formatter, QString placeholder,
                                          QString prompt, std::optional<QString> fallback)
{
    QPointer<VoiceRecordStore> guard(this);
    std::optional<QString> answer;
    try {
        answer = co_await m_titler->title(input, formatter, titleDeadline, prompt);
    } catch (...) {
        answer.reset();
    }
    if (!guard)
        co_return;
    if (!answer || answer->isEmpty())
        answer = fallback;
    if (answer && !answer->isEmpty())
        applyTitleOverPlaceholder(id, *answer, placeholder);
}

void VoiceRecordStore::applyTitleOverPlaceholder(const QString& id, const QString& title, const QString& placeholder)
{
    // The user may have typed a title meanwhile; theirs wins.
    if (titleOf(id) != placeholder)
        return;
    applyGeneratedTitle(id, title);
}

// MARK: delayed save

void VoiceRecordStore::scheduleDelayedSave(const QString& id)
{
    if (!m_pendingSaveIds.contains(id))
        m_pendingSaveIds.append(id);
    if (m_saveTimer)
        m_clock.cancel(*m_saveTimer);
    m_saveTimer = m_clock.schedule(saveDelay, this, [this] {
        m_saveTimer.reset();
        writeDelayedSave();
    });
}

void VoiceRecordStore::flushPendingSave()
{
    if (!m_saveTimer)
        return;
    m_clock.cancel(*m_saveTimer);
    m_saveTimer.reset();
    writeDelayedSave();
}

void VoiceRecordStore::flush()
{
    flushPendingSave();
    waitUntilWritten();
}

void VoiceRecordStore::writeDelayedSave()
{
    const QStringList ids = std::exchange(m_pendingSaveIds, {});
    save();
    report(ids);
}

// MARK: sync

void VoiceRecordStore::didUpload(const QString& id)
{
    if (!containsRecord(id))
        return;
    if (m_playing == id || m_retrying.contains(id))
        return;  // the clip is in use; the next call after it ends removes it
    if (clipUploaded(id))
        removeClip(id);
}

}  // namespace corvane
