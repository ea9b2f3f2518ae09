/*
 * Captures what the default output plays, or only the streams of one program, into numbered WAV
 * segments, a level meter and a callback. Buffers arrive on the sound server's thread, are copied,
 * and reach Sink::consume() on the serial queue. A new output, a changed set of streams, an
 * interruption or a stall leads to restart(), which closes everything and opens the next segment.
 * A watchdog detects stalls and retries failed rebuilds. While a filtered program has no stream
 * during a rebuild, a timer feeds silence through the same sink.
 */
#include "audio/SystemAudioCapture.h"

#include "audio/LevelMeter.h"
#include "audio/SerialQueue.h"
#include "audio/TrackWriter.h"
#include "audio/WavFile.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

void log(const QString& message)
{
    Log::info(u"system audio: "_s + message);
}

}  // namespace

// What one opening needs on the capture queue. The file closes when the sink goes.
struct SystemAudioCapture::Sink {
    QPointer<SystemAudioCapture> owner;
    std::unique_ptr<WavFile> file;
    // Both callbacks are copied at opening, so the queue never reads the owner's members and a
    // change reaches the next opening.
    std::function<void(float)> onLevel;
    std::function<void(const AudioBuffer&, std::uint64_t)> onAudio;
    std::atomic<std::uint64_t> lastIOAt;  // written by the sound server's thread, read by the watchdog
    Clock& clock;
    LevelMeter meter;

    // lastIOAt starts at the opening, which gives a new stream the full stallLimit to deliver its
    // first buffer.
    Sink(SystemAudioCapture* owner, std::unique_ptr<WavFile> file, Clock& clock)
        : owner(owner), file(std::move(file)), onLevel(owner->onLevel), onAudio(owner->onAudio),
          lastIOAt(clock.uptimeNanoseconds()), clock(clock)
    {
    }

    // arrivedAt: when the server handed the buffer over; the queue itself never reads the clock.
    void consume(const AudioBuffer& buffer, std::uint64_t arrivedAt)
    {
        if (file)
            (void)file->write(buffer.bytes.constData(), buffer.frameCount);  // a failed write loses this buffer only
        // Listeners get the capture time from the buffer, while the meter below paces its levels
        // by arrival time.
        if (onAudio)
            onAudio(buffer, buffer.uptimeNanoseconds);
        const std::span<const float> samples = buffer.floatSamples();
        meter.add(samples.data(), samples.size());
        if (const std::optional<float> level = meter.take(arrivedAt); level && onLevel) {
            if (SystemAudioCapture* target = owner.data())
                QMetaObject::invokeMethod(target, [fn = onLevel, level = *level] { fn(level); }, Qt::QueuedConnection);
        }
    }
};

SystemAudioCapture::SystemAudioCapture(AudioSystem& system, Clock& clock, QObject* parent)
    : QObject(parent), m_system(system), m_clock(clock),
      m_queue(std::make_unique<SerialQueue>(u"app.corvane.system-audio"_s))
{
}

SystemAudioCapture::~SystemAudioCapture()
{
    stop();
}

QString SystemAudioCapture::segmentPath(const QString& base, std::int64_t segment)
{
    if (segment < 1)
        return base;
    const QFileInfo info(base);
    // Segment 1 of call.wav becomes call-2.wav. Only the last suffix is split off, so a.b.wav
    // gives a.b-2.wav.
    QString name = info.completeBaseName() + u'-' + QString::number(segment + 1);
    if (!info.suffix().isEmpty())
        name += u'.' + info.suffix();
    return QDir(info.path()).filePath(name);
}

QList<std::uint32_t> SystemAudioCapture::matching(const QList<AudioSystem::Player>& players, const AppFilter& filter)
{
    const QString prefix = filter.bundlePrefix.toLower();
    QList<std::uint32_t> streams;
    for (const AudioSystem::Player& player : players) {
        const bool byPid = filter.pid && *filter.pid == player.pid;
        // The id is matched by prefix, ignoring case; a player without an id can match only by
        // pid.
        const bool byId = !player.appKey.isEmpty() && player.appKey.toLower().startsWith(prefix);
        if (byPid || byId)
            streams << player.stream;
    }
    return streams;
}

QStringList SystemAudioCapture::recordings() const
{
    QStringList paths;
    if (m_recordingPath.isEmpty())
        return paths;
    // m_segment counts the files created so far, so it is also the index of the next one.
    for (std::int64_t segment = 0; segment < m_segment; ++segment)
        paths << segmentPath(m_recordingPath, segment);
    return paths;
}

void SystemAudioCapture::setReadInterval(std::chrono::milliseconds interval)
{
    readInterval = interval;
    if (m_stream)
        m_stream->setReadInterval(interval);
}

std::optional<SystemAudioCapture::StartError> SystemAudioCapture::start(const QString& recordingPath)
{
    if (m_isRunning)
        return std::nullopt;
    m_recordingPath = recordingPath;
    m_segment = 0;
    // The listeners, the watchdog and m_isRunning come only after this succeeds, so a failed start
    // leaves none of them behind.
    if (auto failure = open(false))
        return failure;
    m_isRunning = true;
    m_failedRebuilds = 0;
    m_listeners << connect(&m_system, &AudioSystem::defaultOutputChanged, this, &SystemAudioCapture::restart);
    if (onlyApp)
        m_listeners << connect(&m_system, &AudioSystem::playersChanged, this, &SystemAudioCapture::processesChanged);
    armWatchdog();
    return std::nullopt;
}

std::optional<SystemAudioCapture::StartError> SystemAudioCapture::open(bool rebuilding)
{
    QList<std::uint32_t> streams;
    bool silent = false;
    if (onlyApp) {
        streams = matching(m_system.players(), *onlyApp);
        // Once the program has been captured, everything else stays out: its track waits in silence.
        if (streams.isEmpty() && rebuilding)
            silent = true;
        else if (streams.isEmpty())
            Log::info(u"system audio: nenhum processo de %1 no PulseAudio, capturando tudo"_s.arg(onlyApp->bundlePrefix));
    }
    // Stays empty when everything is captured or silence is written, so the program's first stream
    // differs from it and makes processesChanged() reopen.
    m_tappedProcesses = QSet<std::uint32_t>(streams.begin(), streams.end());
    if (!m_system.defaultOutput())
        return CaptureError{u"output"_s, -1};
    m_format = Format{AudioSystem::outputCaptureRate, AudioSystem::outputCaptureChannels};

    std::unique_ptr<WavFile> file;
    if (!m_recordingPath.isEmpty()) {
        auto created = WavFile::create(segmentPath(m_recordingPath, m_segment), AudioBuffer::SampleFormat::Float32,
                                       m_format->channelCount, m_format->sampleRate);
        if (!created.ok())
            return created.error();
        file = std::move(created).value();
        // Counted as soon as the file exists: if the stream then fails to open, the next rebuild
        // takes a new name rather than this one.
        ++m_segment;
    }
    auto sink = std::make_shared<Sink>(this, std::move(file), m_clock);
    if (silent) {
        m_sink = std::move(sink);
        armSilence();
        return std::nullopt;
    }
    AudioSystem::StreamCallbacks callbacks;
    SerialQueue* queue = m_queue.get();
    // Runs on the sound server's thread, so it only notes the time and hands a copy to the queue.
    // The task shares ownership of the sink, which keeps the file open until it has run.
    callbacks.audio = [sink, queue](const AudioBuffer& buffer) {
        const std::uint64_t now = sink->clock.uptimeNanoseconds();
        sink->lastIOAt = now;
        if (std::optional<AudioBuffer> copied = TrackWriter::copy(buffer))
            queue->post([sink, now, copied = std::move(*copied)] { sink->consume(copied, now); });
    };
    callbacks.readInterval = readInterval;
    callbacks.interrupted = [guard = QPointer(this)] {
        if (!guard || !guard->m_isRunning)
            return;
        log(u"a saída mudou de taxa, recriando a captura"_s);
        guard->restart();
    };
    auto stream = m_system.openOutputCapture(streams, std::move(callbacks));
    if (!stream.ok()) {
        close();
        return CaptureError{u"start"_s, stream.error().status};
    }
    m_stream = std::move(stream).value();
    // Set only once the stream is open: a null m_sink after a failed rebuild is what makes check()
    // try again.
    m_sink = std::move(sink);
    return std::nullopt;
}

void SystemAudioCapture::armSilence()
{
    m_silenceSince = m_clock.uptimeNanoseconds();
    m_silenceFrames = 0;
    m_silence = m_clock.schedule(silenceInterval, this, [this] { writeSilence(); });
}

// Silence for the time since the last write, stamped as if the server had delivered it, so the file
// and onAudio keep the timeline of the call.
void SystemAudioCapture::writeSilence()
{
    m_silence.reset();
    if (!m_sink || !m_format)
        return;
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    const int rate = m_format->sampleRate;
    // Counted from m_silenceSince rather than from the last call, so rounding and late timers
    // don't add up. At 48000 Hz, 250 ms make 12000 frames due, and the loop writes those not yet
    // written.
    const auto due = static_cast<std::int64_t>((now - m_silenceSince) * static_cast<std::uint64_t>(rate) / 1'000'000'000);
    std::shared_ptr<Sink> sink = m_sink;
    while (m_silenceFrames < due) {
        const std::int64_t count = std::min(due - m_silenceFrames, AudioSystem::maximumFrames);
        const std::uint64_t startsAt =
            m_silenceSince + static_cast<std::uint64_t>(m_silenceFrames) * 1'000'000'000 / static_cast<std::uint64_t>(rate);
        AudioBuffer buffer = AudioBuffer::silence(count, AudioBuffer::SampleFormat::Float32, m_format->channelCount, rate, startsAt);
        m_queue->post([sink, now, buffer = std::move(buffer)] { sink->consume(buffer, now); });
        m_silenceFrames += count;
    }
    // Counts as delivery, or the watchdog would take the silence for a stalled stream.
    sink->lastIOAt = now;
    m_silence = m_clock.schedule(silenceInterval, this, [this] { writeSilence(); });
}

void SystemAudioCapture::close()
{
    // The timer and the stream both feed the queue, so both end before sync() drains it.
    if (m_silence)
        m_clock.cancel(*m_silence);
    m_silence.reset();
    m_stream.reset();  // no server callback after this
    m_queue->sync();   // nor any buffer still on its way to the file
    m_sink.reset();
}

void SystemAudioCapture::restart()
{
    if (!m_isRunning)
        return;
    close();
    if (onRestart)
        onRestart();
    // With true, a filtered program that has no stream now gets silence instead of the capture of
    // everything that start() falls back to.
    const std::optional<StartError> failure = open(true);
    if (!failure) {
        // Recovery is reported only if trouble was; the exchange also starts the count afresh.
        if (std::exchange(m_failedRebuilds, 0) >= failuresBeforeTrouble && onRebuildTrouble)
            onRebuildTrouble(std::nullopt);
        return;
    }
    const CaptureError error = std::holds_alternative<CaptureError>(*failure) ? std::get<CaptureError>(*failure)
                                                                               : CaptureError{u"?"_s, -1};
    log(u"não deu pra recriar a captura (%1 %2)"_s.arg(error.step).arg(error.status));
    // Tested for equality, so a long run of failures is reported once, when it reaches the limit,
    // while check() goes on retrying.
    if (++m_failedRebuilds == failuresBeforeTrouble && onRebuildTrouble)
        onRebuildTrouble(error);
}

void SystemAudioCapture::processesChanged()
{
    if (!m_isRunning || !onlyApp)
        return;
    const QList<std::uint32_t> streams = matching(m_system.players(), *onlyApp);
    if (streams.isEmpty())
        return;  // the program went quiet or quit: keep what we have
    // Compared as sets, so a mere change of order doesn't reopen the capture and start another
    // file.
    if (QSet<std::uint32_t>(streams.begin(), streams.end()) != m_tappedProcesses)
        restart();
}

void SystemAudioCapture::armWatchdog()
{
    if (m_watchdog)
        m_clock.cancel(*m_watchdog);
    m_watchdog = m_clock.schedule(watchdogInterval, this, [this] {
        // The timer has fired, so its id is dropped before check(), whose callbacks may call
        // stop(); the test below then keeps the watchdog from being armed again.
        m_watchdog.reset();
        check();
        if (m_isRunning)
            armWatchdog();
    });
}

void SystemAudioCapture::check()
{
    if (!m_isRunning)
        return;
    if (!m_sink) {
        restart();  // the last rebuild failed: capture must not stay dead while it reports running
        return;
    }
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    const std::uint64_t last = m_sink->lastIOAt;
    // The server's thread can store a newer time after now was read; the unsigned difference would
    // then wrap and look like a stall.
    if ((last > now ? 0 : now - last) > stallLimit) {
        log(u"IO parou, recriando a captura"_s);
        restart();
    }
}

void SystemAudioCapture::stop()
{
    if (m_watchdog)
        m_clock.cancel(*m_watchdog);
    m_watchdog.reset();
    for (const auto& listener : std::as_const(m_listeners))
        disconnect(listener);
    m_listeners.clear();
    close();
    m_isRunning = false;
    // m_recordingPath and m_segment stay, so recordings() still lists the files after a stop.
    m_format.reset();
}

}  // namespace corvane
