#include "audio/MicCapture.h"

#include "audio/LevelMeter.h"
#include "foundation/Log.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace corvane {

// What one opening of the device needs on the sound server's thread. The callbacks are copies taken at
// opening, so later changes reach only the next opening.
struct MicCapture::Sink {
    Sink(MicCapture* owner, Clock& clock)
        : owner(owner), clock(clock), onLevel(owner->onLevel), onFirstBuffer(owner->onFirstBuffer),
          onFirstAudio(owner->onFirstAudio), onAudio(owner->onAudio)
    {
    }

    QPointer<MicCapture> owner;  // main-thread posts go through it and die with it
    Clock& clock;
    std::function<void(float)> onLevel;
    std::function<void(std::uint64_t)> onFirstBuffer;
    std::function<void(std::uint64_t)> onFirstAudio;
    std::function<void(const AudioBuffer&, std::uint64_t)> onAudio;
    bool sawFirstBuffer = false;                 // server thread only
    std::atomic<std::uint64_t> firstBufferAt{0};  // 0: none yet; read by the watchdog
    std::atomic<bool> sawFirstAudio{false};
    LevelMeter meter;

    template <typename Fn>
    void post(Fn&& fn)
    {
        if (MicCapture* target = owner.data())
            QMetaObject::invokeMethod(target, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    void consume(const AudioBuffer& buffer)
    {
        if (buffer.frameCount > maximumFrames || buffer.format != AudioBuffer::SampleFormat::Float32 ||
            buffer.channelCount != 1)
            return;
        const std::uint64_t now = clock.uptimeNanoseconds();
        if (!sawFirstBuffer) {
            sawFirstBuffer = true;
            firstBufferAt = std::max<std::uint64_t>(now, 1);
            if (onFirstBuffer)
                post([fn = onFirstBuffer, now] { fn(now); });
        }
        if (onAudio)
            onAudio(buffer, buffer.uptimeNanoseconds ? buffer.uptimeNanoseconds : now);
        const std::span<const float> samples = buffer.floatSamples().first(static_cast<std::size_t>(buffer.frameCount));
        if (!samples.empty()) {
            const float peak = meter.add(samples.data(), samples.size());
            if (!sawFirstAudio && peak > firstAudioThreshold) {
                sawFirstAudio = true;
                if (onFirstAudio)
                    post([fn = onFirstAudio, now] { fn(now); });
            }
        }
        if (const std::optional<float> level = meter.take(now); level && onLevel)
            post([fn = onLevel, level = *level] { fn(level); });
    }
};

MicCapture::MicCapture(AudioSystem& system, Clock& clock, QObject* parent)
    : QObject(parent), m_system(system), m_clock(clock), m_devices(system)
{
}

MicCapture::~MicCapture()
{
    stop();
}

std::optional<AudioInputDevice> MicCapture::activeDevice() const
{
    if (m_preferredDeviceUID) {
        for (const AudioInputDevice& device : m_devices.inputDevices()) {
            if (device.uid == *m_preferredDeviceUID)
                return device;
        }
    }
    return m_devices.defaultInput();
}

void MicCapture::setPreferredDeviceUID(std::optional<QString> uid)
{
    m_preferredDeviceUID = std::move(uid);
    followDeviceChanges();
}

void MicCapture::setReadInterval(std::chrono::milliseconds interval)
{
    readInterval = interval;
    if (m_stream)
        m_stream->setReadInterval(interval);
}

void MicCapture::setHoldsOnly(bool hold)
{
    if (holdsOnly == hold)
        return;
    holdsOnly = hold;
    if (!m_stream || !m_device)
        return;
    cancelWatchdog();
    const std::unique_ptr<AudioSystem::Stream> previous = std::move(m_stream);
    m_sink.reset();
    open(*m_device);
}

void MicCapture::start()
{
    if (m_stream)
        return;
    const std::optional<AudioInputDevice> device = activeDevice();
    if (!device)
        return;
    m_device = device;
    m_restarts = 0;
    open(*device);
    if (!m_deviceListener)
        m_deviceListener = connect(&m_system, &AudioSystem::devicesChanged, this, &MicCapture::followDeviceChanges);
    if (!m_reachabilityListener)
        m_reachabilityListener =
            connect(&m_system, &AudioSystem::reachabilityChanged, this, &MicCapture::reachabilityChanged);
}

void MicCapture::open(const AudioInputDevice& device, bool quiet)
{
    auto sink = std::make_shared<Sink>(this, m_clock);
    AudioSystem::StreamCallbacks callbacks;
    callbacks.audio = [sink](const AudioBuffer& buffer) { sink->consume(buffer); };
    callbacks.readInterval = readInterval;
    callbacks.holdOnly = holdsOnly;
    // The server moved, suspended or lost the stream: reopen, as a change of the device's format would.
    callbacks.interrupted = [guard = QPointer(this)] {
        if (guard)
            guard->restart();
    };
    auto stream = m_system.openInput(device, std::move(callbacks));
    if (!stream.ok()) {
        if (!quiet)
            Log::error(u"mic: não deu pra abrir %1 (%2)"_s.arg(device.name).arg(stream.error().status));
        armRetry();
        return;
    }
    m_stream = std::move(stream).value();
    m_sink = sink;
    if (!holdsOnly)
        armWatchdog(sink);
}

void MicCapture::closeStream()
{
    m_stream.reset();  // no callback runs after this, so the sink can go
    m_sink.reset();
}

void MicCapture::armWatchdog(const std::shared_ptr<Sink>& sink)
{
    cancelWatchdog();
    watch(sink);
}

void MicCapture::watch(std::weak_ptr<Sink> watched)
{
    m_watchdog = m_clock.schedule(watchdogInterval, this, [this, watched] {
        m_watchdog.reset();
        const std::shared_ptr<Sink> sink = watched.lock();
        if (!sink || sink != m_sink)
            return;
        if (sink->sawFirstAudio) {
            // The device works: restarts forced on it by the server (suspend, move) must not use up what
            // a later silent device needs.
            m_restarts = 0;
            return;
        }
        const std::uint64_t firstBufferAt = sink->firstBufferAt;
        if (firstBufferAt != 0 && m_clock.uptimeNanoseconds() - firstBufferAt > silenceLimit) {
            restart();
            return;
        }
        // A device that never delivers a buffer keeps the watchdog waiting.
        watch(watched);
    });
}

void MicCapture::cancelWatchdog()
{
    if (m_watchdog)
        m_clock.cancel(*m_watchdog);
    m_watchdog.reset();
}

void MicCapture::restart()
{
    if (!m_device || m_restarts >= maximumRestarts)
        return;
    ++m_restarts;
    cancelWatchdog();
    closeStream();
    if (onRestart)
        onRestart();
    open(*m_device);
}

void MicCapture::followDeviceChanges()
{
    if (!m_stream && !m_device)
        return;
    const std::optional<AudioInputDevice> next = activeDevice();
    if (!next)
        return;  // nothing to move to: the current stream keeps running
    if (m_device && m_device->id == next->id) {
        if (!m_stream)
            open(*next, true);  // the same device is back (the server restarted under it)
        return;
    }
    Log::info(u"mic: trocando de "_s + (m_device ? m_device->name : u"-"_s) + u" pra "_s + next->name);
    cancelWatchdog();
    closeStream();
    if (onRestart)
        onRestart();
    m_device = next;
    m_restarts = 0;
    open(*next);
}

void MicCapture::reachabilityChanged(bool reachable)
{
    if (!m_device)
        return;
    if (!reachable) {
        // Our stream went with the server; try again once it is back.
        cancelWatchdog();
        closeStream();
        armRetry();
        return;
    }
    retry();
}

void MicCapture::armRetry()
{
    cancelWatchdog();
    m_watchdog = m_clock.schedule(watchdogInterval, this, [this] {
        m_watchdog.reset();
        retry();
    });
}

// Started without a stream: the opening failed or the server took the stream away.
void MicCapture::retry()
{
    if (m_stream || !m_device)
        return;
    if (!m_system.isReachable() || !activeDevice()) {
        armRetry();
        return;
    }
    followDeviceChanges();  // reopens the same device, or switches to the one now active
}

void MicCapture::stop()
{
    cancelWatchdog();
    disconnect(m_deviceListener);
    m_deviceListener = {};
    disconnect(m_reachabilityListener);
    m_reachabilityListener = {};
    closeStream();
    m_device.reset();
}

}  // namespace corvane
