#pragma once

#include "foundation/Locked.h"
#include "platform/AudioSystem.h"

#include <chrono>

struct pa_threaded_mainloop;
struct pa_context;

namespace corvane {

// AudioSystem over libpulse, which speaks to PulseAudio and to PipeWire's pulse server alike. One
// threaded main loop runs every server callback; the server's state is re-read on each of its change
// events and handed to the main thread as a whole, where the signals fire for what changed. When the
// server goes away the state empties and a new connection is tried every second.
class PulseAudioSystem final : public AudioSystem {
    Q_OBJECT

public:
    // server: a server address such as "unix:/path/native"; empty means the session's own server.
    explicit PulseAudioSystem(QObject* parent = nullptr, const QString& server = {});
    ~PulseAudioSystem() override;

    [[nodiscard]] bool isReachable() const override;
    [[nodiscard]] QList<InputDevice> inputDevices() const override;
    [[nodiscard]] std::optional<InputDevice> defaultInput() const override;
    [[nodiscard]] QList<Recorder> recorders() const override;
    [[nodiscard]] QList<Player> players() const override;
    [[nodiscard]] std::optional<OutputDevice> defaultOutput() const override;

    [[nodiscard]] Result<std::unique_ptr<Stream>> openInput(const InputDevice& device,
                                                            StreamCallbacks callbacks) override;
    [[nodiscard]] Result<std::unique_ptr<Stream>> openOutputCapture(const QList<std::uint32_t>& players,
                                                                    StreamCallbacks callbacks) override;
    void setOutputMute(std::uint32_t output, bool muted, std::function<void(bool)> done) override;

    // How much audio the server gathers before a read, for streams opened from now on that ask for no
    // interval of their own. Short keeps the meters lively; servers that cannot go as low hand out longer
    // reads, which arrive split.
    void setCaptureFragment(std::chrono::milliseconds fragment) { m_fragment = fragment; }

    struct Snapshot;
    struct Connection;

private:
    void apply(const std::shared_ptr<const Snapshot>& next);

    std::unique_ptr<Connection> m_connection;
    std::shared_ptr<const Snapshot> m_current;  // main thread only
    std::chrono::milliseconds m_fragment{20};
};

}  // namespace corvane
