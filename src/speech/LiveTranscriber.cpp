/*
 * Turns captured buffers into timed text in stages: append() queues them under the relay's lock,
 * drain() takes them on the transcriber's thread, convert() cuts them into chunks, and
 * processChunk() streams each chunk and measures its level. closeSegment() puts the utterance's
 * start in m_starts and flushes the session; receivedSegment() pairs the next text with the oldest
 * start, so both must keep the same order. A repeating tick drains what is left over and looks for
 * silence. After a failure the waiting starts are dropped and another session is opened later.
 */
#include "speech/LiveTranscriber.h"

#include "audio/AudioConverter.h"
#include "audio/RecordingTimeline.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <cmath>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {

// Capture and session threads reach the transcriber only through this, so nothing is posted to it
// once its destructor has begun. Captured buffers wait here until a chunk's worth has gathered, so that
// the transcriber's thread is woken once per chunk, not once per buffer.
struct LiveTranscriber::Relay {
    struct Held {
        AudioBuffer buffer;
        double time;
    };
    // Guards the fields below, and stays held while a call is posted to target, so the destructor
    // cannot clear target between the test and the post.
    std::mutex mutex;
    LiveTranscriber* target = nullptr;
    std::vector<Held> held;
    double heldSeconds = 0;
    // True from the posting of a drain until it runs, so the buffers in between do not queue a
    // second one.
    bool drainPosted = false;
};

LiveTranscriber::LiveTranscriber(Speaker speaker, RecordingTimeline& timeline, Clock& clock,
                                 RealtimeSessionFactory makeSession, QObject* parent)
    : QObject(parent),
      m_speaker(speaker),
      m_timeline(timeline),
      m_clock(clock),
      m_makeSession(std::move(makeSession)),
      m_relay(std::make_shared<Relay>())
{
    m_relay->target = this;
}

LiveTranscriber::~LiveTranscriber()
{
    {
        // Waits for a thread that is posting right now. Calls already queued to this object are
        // discarded by Qt when it is destroyed.
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }
    if (m_watch)
        m_clock.cancel(*m_watch);
    if (m_reopen)
        m_clock.cancel(*m_reopen);
    if (m_session)
        m_session->cancel();
}

QString LiveTranscriber::speakerName() const
{
    return rawValue(m_speaker);
}

void LiveTranscriber::report(std::function<void()> call)
{
    // Each report in a task of its own on the GUI thread; one that finds the transcriber gone is dropped.
    QPointer<LiveTranscriber> guard(this);
    // The context decides the thread the call runs on: this object when it lives on the GUI
    // thread, the application object when it was moved to a worker.
    QObject* context = thread() == QCoreApplication::instance()->thread() ? static_cast<QObject*>(this)
                                                                           : QCoreApplication::instance();
    QMetaObject::invokeMethod(
        context,
        [guard, call = std::move(call)] {
            if (guard)
                call();
        },
        Qt::QueuedConnection);
}

void LiveTranscriber::start()
{
    QMetaObject::invokeMethod(this, [this] {
        // m_watch is set while the tick is running, so a second start() opens no second session.
        if (m_finished || m_watch)
            return;
        openSession();
        scheduleTick();
    });
}

void LiveTranscriber::scheduleTick()
{
    m_watch = m_clock.schedule(tick, this, [this] {
        m_watch.reset();
        if (m_finished)
            return;
        // Drained before the silence is judged, so that voice still waiting in the relay renews
        // m_lastVoiceAt first.
        drain();
        checkSilence();
        scheduleTick();
    });
}

void LiveTranscriber::append(AudioBuffer buffer, std::uint64_t capturedAt)
{
    const std::optional<std::uint64_t> position = m_timeline.offset(capturedAt);
    if (!position)
        return;  // paused, or captured before the recording began
    if (buffer.frameCount <= 0 || buffer.channelCount <= 0 || buffer.sampleRate <= 0 ||
        buffer.bytes.size() < buffer.frameCount * buffer.channelCount * AudioBuffer::bytesPerSample(buffer.format))
        return;
    const double time = static_cast<double>(*position) / 1e9;
    const double seconds = static_cast<double>(buffer.frameCount) / buffer.sampleRate;
    std::lock_guard lock(m_relay->mutex);
    if (!m_relay->target)
        return;
    m_relay->held.push_back({std::move(buffer), time});
    m_relay->heldSeconds += seconds;
    // With 30 ms buffers the fourth brings the sum to 0.12 s and posts the drain. Anything shorter
    // than a chunk waits for the next tick.
    if (m_relay->heldSeconds >= chunkSeconds && !m_relay->drainPosted) {
        m_relay->drainPosted = true;
        QMetaObject::invokeMethod(m_relay->target, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void LiveTranscriber::drain()
{
    std::vector<Relay::Held> held;
    {
        std::lock_guard lock(m_relay->mutex);
        // Taken out under the lock and converted after it is released, so capture threads wait for
        // the swap and not for the conversion.
        held = std::exchange(m_relay->held, {});
        m_relay->heldSeconds = 0;
        m_relay->drainPosted = false;
    }
    for (const Relay::Held& each : held)
        convert(each.buffer, each.time);
}

void LiveTranscriber::pause()
{
    QMetaObject::invokeMethod(this, [this] {
        // Audio captured before the pause still belongs to the open utterance, so it is processed
        // before that is closed.
        drain();
        closeSegment();
    });
}

void LiveTranscriber::convert(const AudioBuffer& buffer, double time)
{
    if (m_finished)
        return;
    if (!m_converter || m_converter->input() != AudioConverter::formatOf(buffer))
        m_converter = AudioConverter::make(AudioConverter::formatOf(buffer), 16000, 1);
    if (!m_converter)
        return;
    // 480 frames at 48 kHz give 480 × 16000 / 48000 = 160, so the capacity is 192; the extra 32
    // samples also cover the truncated division.
    const int capacity = static_cast<int>(buffer.frameCount * 16000 / buffer.sampleRate) + 32;
    std::vector<std::int16_t> samples;
    if (m_converter->convert(buffer, samples, capacity) <= 0)
        return;
    if (!m_pendingStart) {
        m_pendingStart = time;
        m_pendingChunks = 0;
    }
    m_pending.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(samples.size()) * 2);
    while (m_pending.size() >= chunkBytes) {
        const QByteArray chunk = m_pending.left(chunkBytes);
        m_pending.remove(0, chunkBytes);
        // With a base of 2.0 s, the fourth chunk finds m_pendingChunks at 3 and starts at 2.3 s.
        const double start = *m_pendingStart + static_cast<double>(m_pendingChunks) * chunkSeconds;
        ++m_pendingChunks;
        // With nothing left over, the next buffer brings its own time as the new base. While a
        // remainder stays, the old base must hold, because those bytes are counted from it.
        if (m_pending.isEmpty())
            m_pendingStart.reset();
        processChunk(chunk, start);
    }
}

void LiveTranscriber::processChunk(const QByteArray& chunk, double start)
{
    if (m_session)
        m_session->append(chunk);  // every chunk, voiced or not: the service needs the silences too
    m_lastChunkStart = start;
    const auto* samples = reinterpret_cast<const std::int16_t*>(chunk.constData());
    const qsizetype count = chunk.size() / 2;
    // Root mean square of the samples scaled to -1…1. A constant amplitude of 328 gives about
    // 0.01001 and counts as voice; 327 gives about 0.00998 and does not.
    float sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const float value = static_cast<float>(samples[i]) / 32768.0f;
        sum += value * value;
    }
    const float level = std::sqrt(sum / static_cast<float>(count));
    if (level > voiceLevel) {
        if (!m_speechStart)
            m_speechStart = start;
        m_lastVoiceAt = m_clock.uptimeNanoseconds();
    }
    // Cuts an utterance that goes on without a pause; the next voiced chunk begins a new one. This
    // chunk has already been sent above, so it falls before the flush.
    if (m_speechStart && start - *m_speechStart >= longestUtterance)
        closeSegment();
}

// Runs from the tick and not from the audio, so an utterance is also closed when buffers stop
// arriving.
void LiveTranscriber::checkSilence()
{
    if (!m_speechStart)
        return;
    // Real time since the last voiced chunk was processed, not timeline time.
    const double silence = static_cast<double>(m_clock.uptimeNanoseconds() - m_lastVoiceAt) / 1e9;
    // An utterance from 3.0 s whose last chunk starts at 16.0 s has lasted 13 s, so 0.2 s of
    // silence closes it; one of 5 s needs 0.8 s.
    const double limit = m_lastChunkStart - *m_speechStart >= longUtterance ? longSilenceLimit : silenceLimit;
    if (silence >= limit)
        closeSegment();
}

void LiveTranscriber::closeSegment()
{
    if (!m_speechStart)
        return;
    // Clearing the start while reading it makes a repeated call, such as finish() after pause(),
    // return above without a second flush.
    const double start = *std::exchange(m_speechStart, std::nullopt);
    Log::info(u"live transcriber "_s + QString::asprintf("%s: fala fechada %.1f–%.1f s", qPrintable(speakerName()),
                                                           start, m_lastChunkStart + chunkSeconds));
    // An utterance no live session heard gets no text; waiting for one would misplace every later text.
    if (!m_session || m_sessionFailed)
        return;
    // One start is queued for each flush, and the pairing in receivedSegment() relies on one text
    // coming back for each.
    m_starts << start;
    m_session->flush();
}

void LiveTranscriber::openSession()
{
    std::unique_ptr<RealtimeSession> session = m_makeSession ? m_makeSession() : nullptr;
    if (!session)
        return;
    // From here on, reports of the previous session carry an old number and are ignored.
    const std::uint64_t number = ++m_sessionNumber;
    const std::uint64_t openedAt = m_clock.uptimeNanoseconds();
    Log::info(u"live transcriber "_s + speakerName() + u": abrindo sessão"_s);

    std::weak_ptr<Relay> relay = m_relay;
    // Each report hops to this transcriber's thread, where one from any session but the current,
    // healthy one is ignored.
    const auto forward = [relay, number](auto handler) {
        return [relay, number, handler](auto... arguments) {
            const std::shared_ptr<Relay> alive = relay.lock();
            if (!alive)
                return;
            std::lock_guard lock(alive->mutex);
            LiveTranscriber* target = alive->target;
            if (!target)
                return;
            // The number is compared when the queued call runs, not when it is posted, so a report
            // already in the queue when another session opens is dropped as well.
            QMetaObject::invokeMethod(
                target,
                [target, number, handler, arguments...] {
                    if (number == target->m_sessionNumber && !target->m_sessionFailed)
                        (target->*handler)(arguments...);
                },
                Qt::QueuedConnection);
        };
    };
    session->onDelta = forward(&LiveTranscriber::receivedDelta);
    session->onSegment = forward(&LiveTranscriber::receivedSegment);
    session->onFailure = forward(&LiveTranscriber::failed);
    const QString name = speakerName();
    Clock* clock = &m_clock;
    // Not forwarded like the others: it runs on whichever thread calls it, so it captures a name
    // and a clock pointer instead of the transcriber.
    session->onReady = [name, clock, openedAt] {
        const std::uint64_t elapsed = (clock->uptimeNanoseconds() - openedAt) / 1'000'000;
        Log::info(u"live transcriber "_s + name + u": sessão pronta em %1 ms"_s.arg(elapsed));
    };

    // The session it replaces failed: it is closed now, so nothing it still holds reaches us.
    if (m_session)
        m_session->cancel();
    m_session = std::move(session);
    m_sessionFailed = false;
    m_session->start();
}

void LiveTranscriber::receivedDelta(const QString& delta)
{
    m_partial += delta;
    setPartial(m_partial);
}

void LiveTranscriber::receivedSegment(const QString& text)
{
    // A text that arrives with no start waiting is stamped 0.0.
    const double start = m_starts.isEmpty() ? 0.0 : m_starts.takeFirst();
    Log::info(u"live transcriber "_s + QString::asprintf("%s: texto da fala de %.1f s (%d caracteres)",
                                                           qPrintable(speakerName()), start,
                                                           static_cast<int>(text.size())));
    m_partial.clear();
    setPartial(QString());
    // An empty text has used up its start above, so the next text still meets its own; just the
    // report is skipped.
    if (text.isEmpty())
        return;
    report([this, segment = TranscriptSegment::make(m_speaker, start, text)] {
        if (onSegment)
            onSegment(segment);
    });
}

void LiveTranscriber::failed(const Error& error)
{
    if (m_finished)
        return;
    Log::info(u"live transcriber "_s + speakerName() + u": sessão caiu ("_s + error.detail +
              u"), abrindo outra; perdidas "_s + QString::number(m_starts.size()) + u" falas no ar"_s);
    m_sessionFailed = true;
    // No text will come for these starts. Left in place, they would be paired with the texts of
    // the next session.
    m_starts.clear();
    m_partial.clear();
    setPartial(QString());
    m_reopen = m_clock.schedule(reopenDelay, this, [this] {
        m_reopen.reset();
        if (!m_finished)
            openSession();
    });
}

void LiveTranscriber::setPartial(const QString& text)
{
    report([this, text] {
        if (onPartial)
            onPartial(m_speaker, text);
    });
}

QCoro::Task<> LiveTranscriber::finish()
{
    QPointer<LiveTranscriber> guard(this);
    drain();
    closeSegment();
    // Set after the drain, because convert() ignores audio once it is true. It also stops
    // reopening, but receivedSegment() still works, which the wait below depends on.
    m_finished = true;
    if (m_watch)
        m_clock.cancel(*std::exchange(m_watch, std::nullopt));
    if (m_reopen)
        m_clock.cancel(*std::exchange(m_reopen, std::nullopt));
    const std::uint64_t session = m_sessionNumber;
    if (!m_starts.isEmpty()) {
        for (int poll = 0; poll < finishPolls; ++poll) {
            co_await sleepFor(m_clock, tick);
            // The transcriber may be destroyed while the coroutine sleeps, so no member is touched
            // before this test.
            if (!guard)
                co_return;
            if (m_starts.isEmpty())
                break;
        }
    }
    if (m_session && m_sessionNumber == session) {
        m_session->cancel();
        ++m_sessionNumber;  // whatever it still reports is too late
    }
}

}  // namespace corvane
