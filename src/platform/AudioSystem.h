#pragma once

#include "foundation/AudioBuffer.h"
#include "foundation/Result.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The sound server as the capture code needs it: input devices and the default input, capture streams,
// which other programs record, the playback streams of programs, and the default output's mute.
// Queries answer from the last state the server reported, so they never block; they and the signals
// belong to the main thread. Capture audio arrives on the sound server's thread.
class AudioSystem : public QObject {
    Q_OBJECT

public:
    // An input device; monitors of outputs are not input devices.
    struct InputDevice {
        std::uint32_t id = 0;  // the server's index: changes when the device comes back
        QString uid;           // the server's device name: stable, what preferences store
        QString name;          // description for people
        friend bool operator==(const InputDevice&, const InputDevice&) = default;
    };

    // A recording stream of another program on an input device (never one of ours, never a level meter).
    struct Recorder {
        std::uint32_t stream = 0;
        std::uint32_t device = 0;
        std::int32_t pid = 0;  // 0 when the program did not say
        QString appKey;        // lower-cased program id: binary, else desktop or sandbox id, else program name
        QString appName;       // the program's own name for itself; may be empty
        friend bool operator==(const Recorder&, const Recorder&) = default;
    };

    // A playback stream of another program.
    struct Player {
        std::uint32_t stream = 0;
        std::uint32_t output = 0;
        std::int32_t pid = 0;
        QString appKey;
        QString appName;
        friend bool operator==(const Player&, const Player&) = default;
    };

    struct OutputDevice {
        std::uint32_t id = 0;
        QString uid;
        bool isMuted = false;
        friend bool operator==(const OutputDevice&, const OutputDevice&) = default;
    };

    // An open capture. Destroying it closes it; no callback of it runs after the destructor returns.
    class Stream {
    public:
        virtual ~Stream() = default;
        // Asks for reads this far apart from now on, as StreamCallbacks::readInterval does at opening.
        // Main thread.
        virtual void setReadInterval(std::chrono::milliseconds interval) = 0;
    };

    struct StreamCallbacks {
        // On the sound server's thread. The buffer wraps the server's memory and is valid only during the
        // call; it holds at most maximumFrames frames (longer reads arrive split, never dropped).
        std::function<void(const AudioBuffer&)> audio;
        // On the main thread: the stream was moved, suspended or lost its device; its owner rebuilds.
        std::function<void()> interrupted;
        // How much audio the server may gather between reads; zero: the system's short setting, which
        // keeps meters lively and the first audio early. Long recordings ask for more: fewer wake-ups.
        std::chrono::milliseconds readInterval{0};
        // Input streams: the stream only keeps the device running for a capture about to start. The server
        // sends a few level values a second instead of the sound, which a device that hands its sound over
        // in short pieces whatever is asked (a monitor fed by a low-latency player) would otherwise send
        // a few hundred times a second; audio is never called.
        bool holdOnly = false;
    };

    static constexpr std::int64_t maximumFrames = 8192;
    // What output captures deliver: the system's mix as it goes to the speakers.
    static constexpr int outputCaptureRate = 48000;
    static constexpr int outputCaptureChannels = 2;

    using QObject::QObject;

    [[nodiscard]] virtual bool isReachable() const = 0;
    [[nodiscard]] virtual QList<InputDevice> inputDevices() const = 0;
    // The server's default input when it is an input device.
    [[nodiscard]] virtual std::optional<InputDevice> defaultInput() const = 0;
    [[nodiscard]] virtual QList<Recorder> recorders() const = 0;
    [[nodiscard]] virtual QList<Player> players() const = 0;
    [[nodiscard]] virtual std::optional<OutputDevice> defaultOutput() const = 0;

    // Mono 32-bit float capture of device at the device's own rate.
    [[nodiscard]] virtual Result<std::unique_ptr<Stream>> openInput(const InputDevice& device,
                                                                    StreamCallbacks callbacks) = 0;
    // Stereo 32-bit float capture at outputCaptureRate: of everything the default output plays when
    // players is empty, otherwise of those playback streams alone, mixed.
    [[nodiscard]] virtual Result<std::unique_ptr<Stream>> openOutputCapture(const QList<std::uint32_t>& players,
                                                                            StreamCallbacks callbacks) = 0;
    // done runs on the main thread with whether the server applied it.
    virtual void setOutputMute(std::uint32_t output, bool muted, std::function<void(bool)> done) = 0;

Q_SIGNALS:
    void reachabilityChanged(bool reachable);
    void devicesChanged();        // the input list or the default input changed
    void recordersChanged();
    void playersChanged();
    void defaultOutputChanged();  // another output became the default (not a mute change)
};

// The sound server of this machine.
[[nodiscard]] std::unique_ptr<AudioSystem> makeAudioSystem();

}  // namespace corvane
