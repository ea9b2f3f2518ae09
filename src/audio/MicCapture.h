#pragma once

#include "audio/AudioDevices.h"
#include "foundation/Clock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Captures one microphone and hands out a meter level, the audio (mono 32-bit float at the device's
// rate, stamped with uptime nanoseconds), the moment of the first buffer and of the first non-silent
// sample. It follows the preferred device and the system default input while it runs, and a watchdog
// reopens a device that delivers only digital silence (at most three restarts in a row: a reopened device
// that delivers sound earns them back). A started capture that lost its stream, or could not open it,
// tries again when the server returns, on device events and on its watchdog. Each owner has its own
// instance. Lives on the main thread; onAudio runs on the sound server's thread.
class MicCapture final : public QObject {
    Q_OBJECT

public:
    explicit MicCapture(AudioSystem& system, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MicCapture() override;  // stops first, so the stream never outlives its sink

    // Set before start(); a change reaches the next opening.
    std::function<void(float level)> onLevel;                  // main thread, about 30 a second
    std::function<void(std::uint64_t time)> onFirstBuffer;     // main thread
    std::function<void(std::uint64_t time)> onFirstAudio;      // main thread
    std::function<void()> onRestart;                           // main thread, before the device reopens
    // The sound server's thread; the buffer is valid only during the call (copy it with TrackWriter::copy).
    std::function<void(const AudioBuffer& buffer, std::uint64_t capturedAt)> onAudio;
    // How long the server may gather audio between reads (AudioSystem::StreamCallbacks); zero keeps its
    // short default, which a dictation's first audio needs. Levels then come once per read at most.
    std::chrono::milliseconds readInterval{0};
    // Sets readInterval, for the open stream too.
    void setReadInterval(std::chrono::milliseconds interval);
    // Only keeps the device open for a capture about to start (AudioSystem::StreamCallbacks::holdOnly):
    // no levels, audio or first audio come, and no watchdog looks for silence.
    bool holdsOnly = false;
    // Sets holdsOnly; an open stream is replaced by one of the other kind, opened before it closes so
    // that the device never stops between them.
    void setHoldsOnly(bool hold);

    [[nodiscard]] const std::optional<QString>& preferredDeviceUID() const { return m_preferredDeviceUID; }
    // Follows the new choice at once while started, even when it is the same value.
    void setPreferredDeviceUID(std::optional<QString> uid);

    // The device start() would use now: the preferred one when present, else the default input.
    [[nodiscard]] std::optional<AudioInputDevice> activeDevice() const;
    [[nodiscard]] const std::optional<AudioInputDevice>& device() const { return m_device; }
    [[nodiscard]] bool isCapturing() const { return m_stream != nullptr; }
    [[nodiscard]] int restarts() const { return m_restarts; }

    void start();
    void stop();

    static constexpr std::int64_t maximumFrames = 8192;
    static constexpr float firstAudioThreshold = 0.00001f;
    static constexpr std::chrono::milliseconds watchdogInterval{250};
    static constexpr std::uint64_t silenceLimit = 1'500'000'000;  // ns after the first buffer
    static constexpr int maximumRestarts = 3;

private:
    struct Sink;

    // quiet: a retry, whose failure the first attempt already logged.
    void open(const AudioInputDevice& device, bool quiet = false);
    void closeStream();
    void restart();
    void followDeviceChanges();
    void reachabilityChanged(bool reachable);
    void armRetry();
    void retry();
    void armWatchdog(const std::shared_ptr<Sink>& sink);
    void cancelWatchdog();
    void watch(std::weak_ptr<Sink> sink);

    AudioSystem& m_system;
    Clock& m_clock;
    AudioDevices m_devices;
    std::optional<QString> m_preferredDeviceUID;
    std::unique_ptr<AudioSystem::Stream> m_stream;
    std::shared_ptr<Sink> m_sink;
    std::optional<AudioInputDevice> m_device;
    QMetaObject::Connection m_deviceListener;
    QMetaObject::Connection m_reachabilityListener;
    std::optional<Clock::TimerId> m_watchdog;
    int m_restarts = 0;
};

}  // namespace corvane
