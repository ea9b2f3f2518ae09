#include "notetaker/LiveNoteCapture.h"

#include "audio/RecordingTimeline.h"
#include "audio/SystemAudioSession.h"
#include "audio/TrackWriter.h"
#include "foundation/Async.h"
#include "speech/LiveTranscriber.h"
#include "speech/RealtimeSession.h"
#include "speech/SpeechGateway.h"
#include "speech/Vocabulary.h"

#include <QCoreApplication>
#include <QThread>

#include <list>
#include <mutex>

namespace corvane {
namespace {

// Runs work on the GUI thread and resumes the caller on its own thread: the gateway's credentials and
// network live on the GUI thread, the transcribers' sessions on their workers.
template <typename T>
QCoro::Task<T> onGuiThread(std::function<QCoro::Task<T>()> work)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        co_return co_await work();
    const auto back = std::make_shared<QObject>();  // lives on the calling thread
    OneShot<T> result;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work, result, back = std::weak_ptr<QObject>(back)] {
            [](std::function<QCoro::Task<T>()> work, OneShot<T> result, std::weak_ptr<QObject> back) -> QCoro::Task<> {
                T value = co_await work();
                if (const std::shared_ptr<QObject> target = back.lock()) {
                    QMetaObject::invokeMethod(
                        target.get(), [result, value] { result.set(value); }, Qt::QueuedConnection);
                }
            }(work, result, back);
        },
        Qt::QueuedConnection);
    co_return co_await result.wait();
}

// The gateway as a worker thread's realtime session reaches it: every call of the credentials is made
// on the GUI thread. Only what a realtime session uses is offered.
class GuiThreadGateway final : public SpeechGateway {
public:
    explicit GuiThreadGateway(SpeechGateway& inner) : m_inner(inner) {}

    QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override
    {
        SpeechGateway* inner = &m_inner;
        return onGuiThread<Result<QNetworkRequest>>(
            [inner, provider, path] { return inner->request(provider, path); });
    }
    // A cached token is taken on the GUI thread too, by fetchRealtimeToken.
    std::optional<QString> cachedRealtimeToken() override { return std::nullopt; }
    QCoro::Task<Result<QString>> fetchRealtimeToken() override
    {
        SpeechGateway* inner = &m_inner;
        return onGuiThread<Result<QString>>([inner]() -> QCoro::Task<Result<QString>> {
            if (std::optional<QString> token = inner->cachedRealtimeToken())
                co_return *token;
            co_return co_await inner->fetchRealtimeToken();
        });
    }
    QUrl realtimeHost() const override { return m_inner.realtimeHost(); }
    void prewarm() override {}
    QNetworkAccessManager& network() override { return m_inner.network(); }
    Clock& clock() override { return Clock::system(); }  // timers run on the worker's own loop
    qint64 replyLimit() const override { return m_inner.replyLimit(); }

private:
    SpeechGateway& m_inner;
};

}  // namespace

// Where a source's capture thread sends its buffers. A stop clears it, so a hook that is still being
// called holds neither the track nor the transcriber any more.
struct LiveNoteCapture::Route {
    std::mutex mutex;
    std::shared_ptr<TrackWriter> track;
    LiveTranscriber* transcriber = nullptr;

    void deliver(const AudioBuffer& buffer, std::uint64_t capturedAt)
    {
        std::lock_guard lock(mutex);
        if (track)
            track->append(buffer, capturedAt);
        // The capture's buffer may wrap the server's memory: the transcriber's queue gets its own copy.
        if (transcriber) {
            if (std::optional<AudioBuffer> copy = TrackWriter::copy(buffer))
                transcriber->append(std::move(*copy), capturedAt);
        }
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        track.reset();
        transcriber = nullptr;
    }
    void setTranscriber(LiveTranscriber* value)
    {
        std::lock_guard lock(mutex);
        transcriber = value;
    }
};

// One transcriber on its own thread, with the timeline it reads kept alive as long as it.
struct LiveNoteCapture::Worker {
    std::shared_ptr<RecordingTimeline> timeline;
    QThread* thread = nullptr;
    LiveTranscriber* transcriber = nullptr;  // deleted on its thread as the thread ends
};

LiveNoteCapture::LiveNoteCapture(Services services, QObject* parent)
    : NoteCapture(parent),
      m_services(services),
      m_mic(services.audio, services.clock ? *services.clock : Clock::system())
{
    if (m_services.gateway)
        m_tokens = std::make_unique<GuiThreadGateway>(*m_services.gateway);
    m_mic.readInterval = readInterval;
    m_mic.onLevel = [this](float level) { Q_EMIT microphoneLevel(level); };
    // The capture reports before it reopens: the label is read once the new device is in place.
    m_mic.onRestart = [this] {
        QMetaObject::invokeMethod(this, [this] { Q_EMIT microphoneRestarted(); }, Qt::QueuedConnection);
    };
}

LiveNoteCapture::~LiveNoteCapture()
{
    stopMicrophone();
    if (m_systemRoute)
        stopSystemAudio();
    m_you = nullptr;
    m_others = nullptr;
    // Each thread ends with its transcriber; a report still queued for the GUI finds it gone.
    for (Worker* worker : std::exchange(m_workers, {}))
        end(worker);
}

void LiveNoteCapture::startMicrophone(std::optional<QString> deviceUID, std::shared_ptr<TrackWriter> track)
{
    if (m_micRoute)
        m_micRoute->clear();
    m_micRoute = std::make_shared<Route>();
    m_micRoute->track = std::move(track);
    m_micRoute->transcriber = m_you ? m_you->transcriber : nullptr;
    m_mic.onAudio = [route = m_micRoute](const AudioBuffer& buffer, std::uint64_t capturedAt) {
        route->deliver(buffer, capturedAt);
    };
    m_mic.setPreferredDeviceUID(std::move(deviceUID));
    m_mic.start();
}

void LiveNoteCapture::stopMicrophone()
{
    m_mic.stop();
    m_mic.onAudio = nullptr;
    if (m_micRoute)
        std::exchange(m_micRoute, nullptr)->clear();
}

std::optional<QString> LiveNoteCapture::preferredDeviceUID() const
{
    return m_mic.preferredDeviceUID();
}

void LiveNoteCapture::followDevice(std::optional<QString> deviceUID)
{
    m_mic.setPreferredDeviceUID(std::move(deviceUID));
}

std::optional<AudioInputDevice> LiveNoteCapture::microphone() const
{
    return m_mic.device();
}

std::optional<AudioInputDevice> LiveNoteCapture::inputUsedBy(std::int32_t pid) const
{
    return AudioDevices(m_services.audio).input(pid);
}

void LiveNoteCapture::startSystemAudio(std::optional<SystemAudioCapture::AppFilter> onlyApp,
                                       std::shared_ptr<TrackWriter> track)
{
    if (m_systemRoute)
        m_systemRoute->clear();
    m_systemRoute = std::make_shared<Route>();
    m_systemRoute->track = std::move(track);
    m_systemRoute->transcriber = m_others ? m_others->transcriber : nullptr;
    m_services.systemAudio.setReadInterval(readInterval);
    m_services.systemAudio.start(std::move(onlyApp),
                                 [route = m_systemRoute](const AudioBuffer& buffer, std::uint64_t capturedAt) {
                                     route->deliver(buffer, capturedAt);
                                 });
}

void LiveNoteCapture::stopSystemAudio()
{
    m_services.systemAudio.stop();
    if (m_systemRoute)
        std::exchange(m_systemRoute, nullptr)->clear();
}

LiveNoteCapture::Worker* LiveNoteCapture::makeWorker(Speaker speaker, std::shared_ptr<RecordingTimeline> timeline,
                                                     const QString& recordID)
{
    auto* worker = new Worker;
    worker->timeline = std::move(timeline);
    worker->thread = new QThread;
    worker->thread->setObjectName(speaker == Speaker::You ? QStringLiteral("note-you") : QStringLiteral("note-others"));
    worker->transcriber =
        new LiveTranscriber(speaker, *worker->timeline, Clock::system(), realtimeSessions(*m_tokens));
    QPointer<LiveNoteCapture> guard(this);
    // Results come to the GUI thread in no set order; each carries the note it belongs to.
    worker->transcriber->onSegment = [guard, recordID](TranscriptSegment segment) {
        if (!guard)
            return;
        segment.text = Vocabulary::apply(segment.text);
        Q_EMIT guard->segmentReceived(segment, recordID);
    };
    worker->transcriber->onPartial = [guard, recordID](Speaker speaker, const QString& text) {
        if (guard)
            Q_EMIT guard->partialReceived(speaker, text, recordID);
    };
    worker->transcriber->moveToThread(worker->thread);
    connect(worker->thread, &QThread::finished, worker->transcriber, &QObject::deleteLater);
    worker->thread->start();
    worker->transcriber->start();
    m_workers.push_back(worker);
    return worker;
}

void LiveNoteCapture::startTranscribers(std::shared_ptr<RecordingTimeline> timeline, QString recordID)
{
    if (!m_tokens || !timeline)
        return;
    // Earlier ones are finished by finishTranscribers; any still here are let go now.
    for (Worker* worker : {std::exchange(m_you, nullptr), std::exchange(m_others, nullptr)}) {
        if (worker) {
            m_workers.remove(worker);
            end(worker);
        }
    }
    m_you = makeWorker(Speaker::You, timeline, recordID);
    m_others = makeWorker(Speaker::Others, timeline, recordID);
    if (m_micRoute)
        m_micRoute->setTranscriber(m_you->transcriber);
    if (m_systemRoute)
        m_systemRoute->setTranscriber(m_others->transcriber);
}

void LiveNoteCapture::pauseTranscribers()
{
    for (Worker* worker : {m_you, m_others}) {
        if (worker)
            worker->transcriber->pause();
    }
}

QCoro::Task<> LiveNoteCapture::finishTranscribers()
{
    if (m_micRoute)
        m_micRoute->setTranscriber(nullptr);
    if (m_systemRoute)
        m_systemRoute->setTranscriber(nullptr);
    QList<OneShot<bool>> finishes;
    QPointer<LiveNoteCapture> guard(this);
    for (Worker* worker : {std::exchange(m_you, nullptr), std::exchange(m_others, nullptr)}) {
        if (!worker)
            continue;
        OneShot<bool> finished;
        finishes << finished;
        // finish() runs on the transcriber's thread; its end is posted to the GUI thread behind every
        // result it reported, which then ends the thread.
        LiveTranscriber* transcriber = worker->transcriber;
        QMetaObject::invokeMethod(
            transcriber,
            [transcriber, finished, guard, worker] {
                [](LiveTranscriber* transcriber, OneShot<bool> finished, QPointer<LiveNoteCapture> guard,
                   Worker* worker) -> QCoro::Task<> {
                    co_await transcriber->finish();
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [finished, guard, worker] {
                            if (guard && guard->m_workers.remove(worker) > 0)
                                guard->end(worker);
                            finished.set(true);
                        },
                        Qt::QueuedConnection);
                }(transcriber, finished, guard, worker);
            },
            Qt::QueuedConnection);
    }
    for (const OneShot<bool>& finished : finishes)
        co_await finished.wait();
}

void LiveNoteCapture::end(Worker* worker)
{
    worker->thread->quit();
    worker->thread->wait();
    delete worker->thread;
    delete worker;
}

}  // namespace corvane
