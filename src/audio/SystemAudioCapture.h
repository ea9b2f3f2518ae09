#pragma once

#include "foundation/AudioBuffer.h"
#include "foundation/Clock.h"
#include "foundation/Result.h"
#include "platform/AudioSystem.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace corvane {

class SerialQueue;

// Records what the computer plays: everything the default output plays, or only one program's playback
// streams. Audio leaves through an optional WAV file written in numbered segments, a per-buffer callback
// and a level callback. The capture repairs itself: it is rebuilt when the default output changes, when
// its streams are moved or suspended, when the chosen program's streams change, and when no audio has
// arrived for 1.5 s; each rebuild of a file-writing capture starts the next segment. A rebuild that fails
// is tried again at every watchdog check. Only the first opening of a one-program capture may fall back
// to everything when the program plays nothing; a later one writes silence until the program plays
// again. Main thread; onAudio runs on the capture queue.
class SystemAudioCapture final : public QObject {
    Q_OBJECT

public:
    // Restricts the capture to one program: its id starts with bundlePrefix (any case), or its pid matches.
    struct AppFilter {
        QString bundlePrefix;
        std::optional<std::int32_t> pid;
        friend bool operator==(const AppFilter&, const AppFilter&) = default;
    };

    // The failing step of an opening and the sound server's status (-1 where there is none).
    struct CaptureError {
        QString step;
        int status = -1;
        friend bool operator==(const CaptureError&, const CaptureError&) = default;
    };
    // A CaptureError, or the file system's error when the segment file could not be created.
    using StartError = std::variant<CaptureError, Error>;

    struct Format {
        int sampleRate = 0;
        int channelCount = 0;
        friend bool operator==(const Format&, const Format&) = default;
    };

    explicit SystemAudioCapture(AudioSystem& system, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~SystemAudioCapture() override;  // stops first

    // Set before start(); each opening (start or rebuild) takes the callbacks as they are then.
    std::optional<AppFilter> onlyApp;
    std::function<void(float level)> onLevel;  // main thread, at most about 30 a second
    std::function<void()> onRestart;           // main thread, before each rebuild
    // The capture queue; the buffer is valid only during the call.
    std::function<void(const AudioBuffer& buffer, std::uint64_t capturedAt)> onAudio;
    // Main thread: the error after repeated failed rebuilds, and none once a rebuild works again.
    std::function<void(const std::optional<CaptureError>& error)> onRebuildTrouble;
    // How long the server may gather audio between reads (AudioSystem::StreamCallbacks); zero: its default.
    std::chrono::milliseconds readInterval{0};
    // Sets readInterval, for the open streams too.
    void setReadInterval(std::chrono::milliseconds interval);

    // Does nothing while running. recordingPath empty: no file.
    [[nodiscard]] std::optional<StartError> start(const QString& recordingPath = {});
    void stop();

    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    [[nodiscard]] const std::optional<Format>& format() const { return m_format; }
    // The segment files of the current or last run, in order.
    [[nodiscard]] QStringList recordings() const;
    // The playback streams the current opening captures; empty for the whole output.
    [[nodiscard]] const QSet<std::uint32_t>& tappedProcesses() const { return m_tappedProcesses; }

    // x.wav, x-2.wav, x-3.wav, …
    [[nodiscard]] static QString segmentPath(const QString& base, std::int64_t segment);
    [[nodiscard]] static QList<std::uint32_t> matching(const QList<AudioSystem::Player>& players, const AppFilter& filter);

    static constexpr std::chrono::milliseconds watchdogInterval{500};
    static constexpr std::uint64_t stallLimit = 1'500'000'000;  // ns without audio
    static constexpr int failuresBeforeTrouble = 3;
    static constexpr std::chrono::milliseconds silenceInterval{100};

private:
    struct Sink;

    [[nodiscard]] std::optional<StartError> open(bool rebuilding);
    void close();
    void armSilence();
    void writeSilence();
    void restart();
    void armWatchdog();
    void check();
    void processesChanged();

    AudioSystem& m_system;
    Clock& m_clock;
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<AudioSystem::Stream> m_stream;
    std::shared_ptr<Sink> m_sink;
    bool m_isRunning = false;
    std::optional<Format> m_format;
    QString m_recordingPath;
    std::int64_t m_segment = 0;
    QSet<std::uint32_t> m_tappedProcesses;
    QList<QMetaObject::Connection> m_listeners;
    std::optional<Clock::TimerId> m_watchdog;
    std::optional<Clock::TimerId> m_silence;
    std::uint64_t m_silenceSince = 0;      // uptime when the silent opening began
    std::int64_t m_silenceFrames = 0;      // frames of silence written since then
    int m_failedRebuilds = 0;
};

}  // namespace corvane
