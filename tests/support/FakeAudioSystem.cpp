/*
 * Plays the sound server in memory. Setters replace a piece of state and then emit its signal,
 * while openings record an OpenedStream that the list here and the owner's handle share, so a test
 * can still inspect a stream after its owner closed it. Audio reaches the callback at once, but
 * interruptions and mute answers are queued and need a turn of the event loop.
 */
#include "support/FakeAudioSystem.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The owner's end of a stream. Destroying it only marks the shared record as closed; the record
// itself stays in m_streams.
class FakeStream final : public AudioSystem::Stream {
public:
    explicit FakeStream(std::shared_ptr<FakeAudioSystem::OpenedStream> stream) : m_stream(std::move(stream)) {}
    ~FakeStream() override { m_stream->isOpen = false; }
    void setReadInterval(std::chrono::milliseconds interval) override { m_stream->callbacks.readInterval = interval; }

private:
    std::shared_ptr<FakeAudioSystem::OpenedStream> m_stream;
};

}  // namespace

void FakeAudioSystem::setReachable(bool reachable)
{
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    Q_EMIT reachabilityChanged(reachable);
}

void FakeAudioSystem::setInputs(const QList<InputDevice>& inputs, const std::optional<QString>& defaultUid)
{
    m_inputs = inputs;
    m_defaultUid = defaultUid;
    Q_EMIT devicesChanged();
}

void FakeAudioSystem::setRecorders(const QList<Recorder>& recorders)
{
    m_recorders = recorders;
    Q_EMIT recordersChanged();
}

void FakeAudioSystem::setPlayers(const QList<Player>& players)
{
    m_players = players;
    Q_EMIT playersChanged();
}

void FakeAudioSystem::setDefaultOutput(const std::optional<OutputDevice>& output)
{
    // Only the id decides whether the default output changed. Setting the same output again with a
    // different mute state updates m_muted below but emits nothing.
    const bool changed = (m_defaultOutput ? std::optional(m_defaultOutput->id) : std::nullopt) !=
                         (output ? std::optional(output->id) : std::nullopt);
    m_defaultOutput = output;
    if (output)
        m_muted.insert(output->id, output->isMuted);
    if (changed)
        Q_EMIT defaultOutputChanged();
}

std::optional<AudioSystem::InputDevice> FakeAudioSystem::defaultInput() const
{
    for (const InputDevice& device : m_inputs) {
        // A default uid that matches no listed device yields no default input.
        if (m_defaultUid && device.uid == *m_defaultUid)
            return device;
    }
    return std::nullopt;
}

std::optional<AudioSystem::OutputDevice> FakeAudioSystem::defaultOutput() const
{
    if (!m_defaultOutput)
        return std::nullopt;
    OutputDevice output = *m_defaultOutput;
    // setOutputMute changes only m_muted, so the flag in the stored output may be out of date and
    // is replaced here.
    output.isMuted = m_muted.value(output.id, false);
    return output;
}

int FakeAudioSystem::openStreamCount() const
{
    // Counts streams their owners still hold, including those the server has already ended.
    return static_cast<int>(std::ranges::count_if(m_streams, [](const auto& stream) { return stream->isOpen; }));
}

void FakeAudioSystem::deliver(const AudioBuffer& buffer) const
{
    // Only the newest stream is considered: if it is closed or ended, the buffer is dropped rather
    // than passed to an older one.
    const auto stream = lastStream();
    // A hold gets no sound, as from the real server.
    if (stream && stream->isOpen && stream->isAlive && !stream->callbacks.holdOnly && stream->callbacks.audio)
        stream->callbacks.audio(buffer);
}

void FakeAudioSystem::end(const std::shared_ptr<OpenedStream>& stream)
{
    // A stream that has already ended is left alone, so its owner is interrupted at most once.
    if (!stream->isOpen || !stream->isAlive)
        return;
    stream->isAlive = false;
    // The owner may close the stream before this runs, hence the second look at isOpen. The
    // captured pointer keeps the record alive until then.
    QMetaObject::invokeMethod(this, [stream] {
        if (stream->isOpen && stream->callbacks.interrupted)  // a closed stream reports nothing
            stream->callbacks.interrupted();
    }, Qt::QueuedConnection);
}

void FakeAudioSystem::endPlayer(std::uint32_t player)
{
    QList<Player> players = m_players;
    players.removeIf([player](const Player& each) { return each.stream == player; });
    setPlayers(players);
    // Since end() only queues its report, no owner's callback runs inside this loop and can add to
    // m_streams while it is being walked. A capture of several players ends as soon as one of them
    // is gone.
    for (const auto& stream : m_streams) {
        if (!stream->isInput && stream->players.contains(player))
            end(stream);
    }
}

void FakeAudioSystem::serverGone()
{
    if (!m_reachable)
        return;
    // Saved before the setters below empty everything. The check above keeps a second call from
    // overwriting it with that empty state.
    m_beforeGone = State{m_inputs, m_defaultUid, m_recorders, m_players, m_defaultOutput};
    // Goes first, so a listener that reacts to the later signals by opening a stream is refused.
    setReachable(false);
    for (const auto& stream : m_streams)
        end(stream);
    setInputs({}, std::nullopt);
    setRecorders({});
    setPlayers({});
    setDefaultOutput(std::nullopt);
}

void FakeAudioSystem::serverBack()
{
    // Without a preceding serverGone() there is no state to bring back, as after a plain
    // setReachable(false).
    if (m_reachable || !m_beforeGone)
        return;
    const State state = *std::exchange(m_beforeGone, std::nullopt);
    // Listeners of this signal still see empty lists, which fill with the calls below. Streams
    // that ended stay ended; owners have to open new ones.
    setReachable(true);
    setInputs(state.inputs, state.defaultUid);
    setRecorders(state.recorders);
    setPlayers(state.players);
    setDefaultOutput(state.defaultOutput);
}

Result<std::unique_ptr<AudioSystem::Stream>> FakeAudioSystem::open(std::shared_ptr<OpenedStream> stream)
{
    // Checked before the planned failures, so an opening while unreachable does not use one up.
    // After failOpenings(2), the next two reachable attempts are refused and the third succeeds.
    if (!m_reachable)
        return Error{ErrorCode::NotFound, u"sound server not reachable"_s, -1};
    if (m_failingOpenings > 0) {
        --m_failingOpenings;
        return Error{ErrorCode::Invalid, u"refused by the test"_s, m_failureStatus};
    }
    // The list takes its copy before the pointer is moved into the handle. Refused openings never
    // get this far and leave no record.
    m_streams.push_back(stream);
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(std::move(stream)));
}

Result<std::unique_ptr<AudioSystem::Stream>> FakeAudioSystem::openInput(const InputDevice& device,
                                                                       StreamCallbacks callbacks)
{
    auto stream = std::make_shared<OpenedStream>();
    stream->device = device;
    stream->callbacks = std::move(callbacks);
    return open(std::move(stream));
}

Result<std::unique_ptr<AudioSystem::Stream>> FakeAudioSystem::openOutputCapture(const QList<std::uint32_t>& players,
                                                                               StreamCallbacks callbacks)
{
    auto stream = std::make_shared<OpenedStream>();
    // Marks the stream as a capture, which is what lets endPlayer() end it.
    stream->isInput = false;
    stream->players = players;
    stream->callbacks = std::move(callbacks);
    return open(std::move(stream));
}

void FakeAudioSystem::setOutputMute(std::uint32_t output, bool muted, std::function<void(bool)> done)
{
    // Refused requests count too. A request is applied only for an output that has at some time
    // been set as the default, since that is what puts its id into m_muted.
    ++m_muteRequests;
    const bool applied = !m_refuseMute && m_muted.contains(output);
    if (applied)
        m_muted.insert(output, muted);
    // The state has already changed when the answer is queued, and the outcome is captured now, so
    // a later refuseMute() does not alter it.
    QMetaObject::invokeMethod(this, [done = std::move(done), applied] {
        if (done)
            done(applied);
    }, Qt::QueuedConnection);
}

}  // namespace corvane::test
