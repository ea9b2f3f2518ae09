#pragma once

#include "platform/AudioSystem.h"

#include <QHash>

#include <memory>
#include <vector>

namespace corvane::test {

// An AudioSystem whose state a test sets and whose streams a test feeds by hand, on the test's thread.
class FakeAudioSystem final : public AudioSystem {
    Q_OBJECT

public:
    // One stream as it was opened.
    struct OpenedStream {
        bool isInput = true;
        InputDevice device;             // input streams
        QList<std::uint32_t> players;   // output captures
        StreamCallbacks callbacks;  // readInterval: the latest one asked for
        bool isOpen = true;    // its owner has not closed it
        bool isAlive = true;   // the server has not ended it
    };

    using AudioSystem::AudioSystem;

    // State changes emit the signals the real server's changes would.
    void setReachable(bool reachable);
    void setInputs(const QList<InputDevice>& inputs, const std::optional<QString>& defaultUid);
    void setRecorders(const QList<Recorder>& recorders);
    void setPlayers(const QList<Player>& players);
    void setDefaultOutput(const std::optional<OutputDevice>& output);
    [[nodiscard]] bool isOutputMuted(std::uint32_t output) const { return m_muted.value(output, false); }

    // Server-side events. The server's reports reach owners on a later turn of the event loop, as the
    // real server's do: let it run (processEvents) before checking.
    // The player's stream ended: it leaves the list and every capture monitoring it is ended too.
    void endPlayer(std::uint32_t player);
    // The server went away: its state empties, every stream ends and openings fail until serverBack().
    void serverGone();
    // The server came back with the state it had when it went, under the same ids.
    void serverBack();

    // The next count openings fail with status.
    void failOpenings(int count, int status = -22) { m_failingOpenings = count; m_failureStatus = status; }
    // Mute requests are answered as refused.
    void refuseMute(bool refuse) { m_refuseMute = refuse; }

    [[nodiscard]] const std::vector<std::shared_ptr<OpenedStream>>& streams() const { return m_streams; }
    [[nodiscard]] int openStreamCount() const;
    [[nodiscard]] std::shared_ptr<OpenedStream> lastStream() const { return m_streams.empty() ? nullptr : m_streams.back(); }
    // Hands buffer to the last stream as its audio callback would receive it; a hold gets none.
    void deliver(const AudioBuffer& buffer) const;
    [[nodiscard]] int muteRequests() const { return m_muteRequests; }

    [[nodiscard]] bool isReachable() const override { return m_reachable; }
    [[nodiscard]] QList<InputDevice> inputDevices() const override { return m_inputs; }
    [[nodiscard]] std::optional<InputDevice> defaultInput() const override;
    [[nodiscard]] QList<Recorder> recorders() const override { return m_recorders; }
    [[nodiscard]] QList<Player> players() const override { return m_players; }
    [[nodiscard]] std::optional<OutputDevice> defaultOutput() const override;

    [[nodiscard]] Result<std::unique_ptr<Stream>> openInput(const InputDevice& device,
                                                            StreamCallbacks callbacks) override;
    [[nodiscard]] Result<std::unique_ptr<Stream>> openOutputCapture(const QList<std::uint32_t>& players,
                                                                    StreamCallbacks callbacks) override;
    // Answers on the next turn of the event loop, as the server's answer would arrive.
    void setOutputMute(std::uint32_t output, bool muted, std::function<void(bool)> done) override;

private:
    [[nodiscard]] Result<std::unique_ptr<Stream>> open(std::shared_ptr<OpenedStream> stream);

    void end(const std::shared_ptr<OpenedStream>& stream);

    struct State {
        QList<InputDevice> inputs;
        std::optional<QString> defaultUid;
        QList<Recorder> recorders;
        QList<Player> players;
        std::optional<OutputDevice> defaultOutput;
    };
    std::optional<State> m_beforeGone;
    bool m_reachable = true;
    QList<InputDevice> m_inputs;
    std::optional<QString> m_defaultUid;
    QList<Recorder> m_recorders;
    QList<Player> m_players;
    std::optional<OutputDevice> m_defaultOutput;
    QHash<std::uint32_t, bool> m_muted;
    std::vector<std::shared_ptr<OpenedStream>> m_streams;
    int m_failingOpenings = 0;
    int m_failureStatus = -22;
    bool m_refuseMute = false;
    int m_muteRequests = 0;
};

}  // namespace corvane::test
