/*
 * Keeps a picture of a PulseAudio server's devices, recorders and players, opens capture streams
 * on it and mutes its outputs. Connection works on the server's thread: each change event leads to
 * refresh(), whose five replies are gathered in Building and turned by answered() into an
 * immutable Snapshot. publish() queues that to the owner's thread, where apply() swaps it in and
 * emits the signals. Code on other threads touches the context only while holding the mainloop
 * lock. When the connection fails, an empty Snapshot is published and a new attempt follows after
 * a second.
 */
#include "platform/linux/PulseAudioSystem.h"

#include "platform/linux/PulseCapture.h"
#include "platform/linux/PulseOutputRestart.h"

#include "foundation/Log.h"

#include <QHash>
#include <QSet>
#include <QMetaObject>
#include <QPointer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString proplistText(const pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// What names a program: its binary, else its desktop or sandbox id, else the name it gives itself.
QString appKey(const pa_proplist* properties)
{
    for (const char* key : {PA_PROP_APPLICATION_PROCESS_BINARY, "pipewire.access.portal.app_id", PA_PROP_APPLICATION_ID,
                            PA_PROP_APPLICATION_NAME}) {
        // Lower case makes "Firefox" and "firefox" the same key; an empty property falls through
        // to the next one.
        const QString value = proplistText(properties, key);
        if (!value.isEmpty())
            return value.toLower();
    }
    return {};
}

std::int32_t processId(const pa_proplist* properties)
{
    bool ok = false;
    const int pid = proplistText(properties, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
    // Missing, malformed and non-positive ids all become 0, which stands for unknown and cannot
    // equal ownPid.
    return ok && pid > 0 ? pid : 0;
}

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

// One consistent view of the server. It is shared between threads as a pointer to const, so it
// must not change once published. A default-constructed one means the server is not reachable.
struct PulseAudioSystem::Snapshot {
    bool reachable = false;
    QList<InputDevice> inputs;
    std::optional<InputDevice> defaultInput;
    QList<Recorder> recorders;
    QList<Player> players;
    std::optional<OutputDevice> defaultOutput;
    QString defaultOutputMonitor;
    QHash<std::uint32_t, QString> outputMonitors;  // output index → its monitor's name
};

// Everything that lives on the server's thread.
struct PulseAudioSystem::Connection {
    struct Source {
        std::uint32_t index;
        QString name;
        QString description;
        bool isMonitor;
    };
    struct Sink {
        std::uint32_t index;
        QString name;
        bool isMuted;
        QString monitor;
    };
    struct SourceOutput {
        std::uint32_t index;
        std::uint32_t source;
        Recorder recorder;
    };
    // The raw replies of the refresh in flight. They arrive in separate callbacks and are joined
    // only when the last one is in, since recorders need the sources and the default names need
    // the device lists.
    struct Building {
        QString defaultSource;
        QString defaultSink;
        std::vector<Source> sources;
        std::vector<Sink> sinks;
        std::vector<SourceOutput> sourceOutputs;
        QList<Player> players;
    };

    QPointer<PulseAudioSystem> owner;
    QByteArray server;  // empty: the session's own
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    Building building;
    int pending = 0;     // answers still missing for the refresh in flight
    bool dirty = false;  // a change arrived during that refresh
    int restarting = 0;  // our own restarts of outputs in flight (PulseOutputRestart.h)
    std::int32_t ownPid = static_cast<std::int32_t>(getpid());
    std::shared_ptr<const Snapshot> latest = std::make_shared<Snapshot>();  // also read under the lock

    void connect()
    {
        restarting = 0;  // the old context's answers never come
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Corvane");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "corvane");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "Corvane", properties);
        pa_proplist_free(properties);
        pa_context_set_state_callback(context, &Connection::onContextState, this);
        pa_context_set_subscribe_callback(context, &Connection::onSubscription, this);
        // NOAUTOSPAWN keeps the library from starting a server itself. A failure reported here
        // directly is retried just like a connection lost later.
        if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    void dropContext()
    {
        if (!context)
            return;
        // The callbacks go first: disconnecting moves the context to TERMINATED, and
        // onContextState() would then publish and schedule a retry for a context being dropped on
        // purpose.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void scheduleRetry()
    {
        // At most one timer is armed, since one failure may be reported both by the state callback
        // and by connect().
        if (retry)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, PA_USEC_PER_SEC);
        retry = api->time_new(api, &when, &Connection::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        api->time_free(event);
        // Must be cleared before connect(): if that fails at once, scheduleRetry() would see the
        // old pointer, arm nothing, and the retries would end.
        self->retry = nullptr;
        self->dropContext();
        self->connect();
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            const auto mask = static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
            // Subscribing before the first refresh() means a change during that read still arrives
            // as an event and marks it dirty.
            if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The remaining replies of a lost context will not come. Left above zero, this would
            // make the next connection's refresh() only set dirty and wait forever.
            self->pending = 0;
            self->dirty = false;
            self->publish(std::make_shared<Snapshot>());
            self->scheduleRetry();
            break;
        default:
            break;
        }
        // Wakes a thread waiting on the mainloop, such as the destructor waiting for a drain that
        // a lost connection will not finish.
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata)
    {
        static_cast<Connection*>(userdata)->refresh();
    }

    // Re-reads the whole state; cheap, and it keeps the lists consistent with each other.
    void refresh()
    {
        // Folds bursts together: three events during one refresh set dirty three times but cause a
        // single further refresh.
        if (pending > 0) {
            dirty = true;
            return;
        }
        building = {};
        dirty = false;
        // One for each request below, so it must change with their number. Set before the first
        // request because track() may call answered() right away: a request that could not be sent
        // counts as answered, or the count would never reach zero.
        pending = 5;
        const auto track = [this](pa_operation* operation) {
            if (operation)
                pa_operation_unref(operation);
            else
                answered();
        };
        track(pa_context_get_server_info(context, &Connection::onServer, this));
        track(pa_context_get_source_info_list(context, &Connection::onSource, this));
        track(pa_context_get_sink_info_list(context, &Connection::onSink, this));
        track(pa_context_get_source_output_info_list(context, &Connection::onSourceOutput, this));
        track(pa_context_get_sink_input_info_list(context, &Connection::onSinkInput, this));
    }

    static void onServer(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        if (info) {
            self->building.defaultSource = text(info->default_source_name);
            self->building.defaultSink = text(info->default_sink_name);
        }
        // The server info comes in a single call with no end marker, so it counts even when info
        // is null; the default names then stay empty.
        self->answered();
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        // List callbacks run once per entry with eol at 0, then once more with a non-zero eol at
        // the end or on an error. Only that last call counts as the answer, and info must not be
        // read in it.
        if (eol != 0)
            return self->answered();
        self->building.sources.push_back(
            {info->index, text(info->name), text(info->description), info->monitor_of_sink != PA_INVALID_INDEX});
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        if (eol != 0)
            return self->answered();
        self->building.sinks.push_back({info->index, text(info->name), info->mute != 0, text(info->monitor_source_name)});
    }

    static void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        if (eol != 0)
            return self->answered();
        // Streams of modules (no client), paused streams and level meters record nobody's voice.
        const bool isMeter = info->resample_method && qstrcmp(info->resample_method, "peaks") == 0;
        if (info->client == PA_INVALID_INDEX || info->corked || isMeter)
            return;
        const std::int32_t pid = processId(info->proplist);
        // The program's own captures are left out, so it does not take itself for another program
        // that is recording.
        if (pid == self->ownPid)
            return;
        // The source index is kept beside the recorder so that answered() can drop recorders
        // attached to monitors; whether a source is a monitor may not be known yet.
        self->building.sourceOutputs.push_back(SourceOutput{
            info->index, info->source,
            Recorder{info->index, info->source, pid, appKey(info->proplist),
                      proplistText(info->proplist, PA_PROP_APPLICATION_NAME)}});
    }

    static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        if (eol != 0)
            return self->answered();
        const std::int32_t pid = processId(info->proplist);
        // Unlike recorders, paused players stay in the list: corked is not checked here.
        if (info->client == PA_INVALID_INDEX || pid == self->ownPid)
            return;
        self->building.players.append(
            Player{info->index, info->sink, pid, appKey(info->proplist), proplistText(info->proplist, PA_PROP_APPLICATION_NAME)});
    }

    void answered()
    {
        // Zero means nothing is being awaited, so a stray reply after a reset is ignored and does
        // not push the count below zero. Otherwise four of the five replies return here and the
        // fifth goes on.
        if (pending == 0 || --pending > 0)
            return;
        // Something changed while the replies were coming in, so the lists may disagree with each
        // other. They are thrown away unpublished and read again.
        if (dirty) {
            refresh();
            return;
        }
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->reachable = true;
        QHash<std::uint32_t, bool> isInput;
        for (const Source& source : building.sources) {
            isInput.insert(source.index, !source.isMonitor);
            if (source.isMonitor)
                continue;
            const InputDevice device{source.index, source.name, source.description};
            snapshot->inputs.append(device);
            // Monitors were skipped above, so a monitor set as the default source leaves
            // defaultInput empty.
            if (source.name == building.defaultSource)
                snapshot->defaultInput = device;
        }
        for (const SourceOutput& output : building.sourceOutputs) {
            // A program capturing an output's monitor records playback and not a microphone, so it
            // is left out. So is one whose source was not in the list.
            if (isInput.value(output.source, false))
                snapshot->recorders.append(output.recorder);
        }
        for (const Sink& sink : building.sinks) {
            // Kept for every output and not just the default one, because openOutputCapture()
            // needs the monitor of whichever output a player uses.
            snapshot->outputMonitors.insert(sink.index, sink.monitor);
            if (sink.name == building.defaultSink) {
                snapshot->defaultOutput = OutputDevice{sink.index, sink.name, sink.isMuted};
                snapshot->defaultOutputMonitor = sink.monitor;
            }
        }
        snapshot->players = building.players;
        publish(std::move(snapshot));
    }

    void publish(std::shared_ptr<const Snapshot> snapshot)
    {
        // Stored here at once, while the owner gets it later through its event loop. The queued
        // call checks the owner again, as it may be gone by the time the call runs.
        latest = snapshot;
        if (owner)
            QMetaObject::invokeMethod(owner.data(), [owner = owner, snapshot] {
                if (owner)
                    owner->apply(snapshot);
            }, Qt::QueuedConnection);
    }
};

PulseAudioSystem::PulseAudioSystem(QObject* parent, const QString& server)
    : AudioSystem(parent), m_connection(std::make_unique<Connection>()), m_current(std::make_shared<Snapshot>())
{
    m_connection->owner = this;
    m_connection->server = server.toUtf8();
    m_connection->mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_connection->mainloop, "corvane-pulse");
    {
        // The context is set up before the thread starts, so its callbacks begin only once the
        // mainloop runs.
        MainloopLock lock(m_connection->mainloop);
        m_connection->connect();
    }
    if (pa_threaded_mainloop_start(m_connection->mainloop) < 0)
        Log::error(u"audio: o laço do PulseAudio não iniciou"_s);
}

PulseAudioSystem::~PulseAudioSystem()
{
    {
        MainloopLock lock(m_connection->mainloop);
        // Requests still queued (an unmute on quit) reach the server before we hang up.
        if (m_connection->context && pa_context_get_state(m_connection->context) == PA_CONTEXT_READY) {
            if (pa_operation* drained = pa_context_drain(m_connection->context, [](pa_context*, void* mainloop) {
                    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
                }, m_connection->mainloop)) {
                // Waiting releases the lock so the server's thread can work, and takes it again on
                // return. The state is tested in a loop because other signals also wake this
                // thread.
                while (pa_operation_get_state(drained) == PA_OPERATION_RUNNING)
                    pa_threaded_mainloop_wait(m_connection->mainloop);
                pa_operation_unref(drained);
            }
        }
        // A timer left armed would call onRetry() and connect again after the context is dropped.
        if (m_connection->retry) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection->mainloop);
            api->time_free(m_connection->retry);
            m_connection->retry = nullptr;
        }
        m_connection->dropContext();
    }
    // Stopping joins the server's thread, which needs the lock to finish, so the lock must be
    // released first; hence the inner scope.
    pa_threaded_mainloop_stop(m_connection->mainloop);
    pa_threaded_mainloop_free(m_connection->mainloop);
}

void PulseAudioSystem::apply(const std::shared_ptr<const Snapshot>& next)
{
    // Swapped in before any signal goes out, so a slot that calls the getters sees the new state.
    const std::shared_ptr<const Snapshot> previous = std::exchange(m_current, next);
    if (previous->reachable != next->reachable)
        Q_EMIT reachabilityChanged(next->reachable);
    if (previous->inputs != next->inputs || previous->defaultInput != next->defaultInput)
        Q_EMIT devicesChanged();
    if (previous->recorders != next->recorders)
        Q_EMIT recordersChanged();
    if (previous->players != next->players)
        Q_EMIT playersChanged();
    // Only the identity of the output counts: muting the same one updates defaultOutput() but
    // emits no signal, while its appearing or vanishing does.
    const auto outputId = [](const Snapshot& snapshot) {
        return snapshot.defaultOutput ? std::optional(snapshot.defaultOutput->id) : std::nullopt;
    };
    if (outputId(*previous) != outputId(*next))
        Q_EMIT defaultOutputChanged();
}

// The getters need no lock: they read m_current, which apply() replaces on this object's own
// thread. They can therefore trail the server by one queued call.
bool PulseAudioSystem::isReachable() const { return m_current->reachable; }
QList<AudioSystem::InputDevice> PulseAudioSystem::inputDevices() const { return m_current->inputs; }
std::optional<AudioSystem::InputDevice> PulseAudioSystem::defaultInput() const { return m_current->defaultInput; }
QList<AudioSystem::Recorder> PulseAudioSystem::recorders() const { return m_current->recorders; }
QList<AudioSystem::Player> PulseAudioSystem::players() const { return m_current->players; }
std::optional<AudioSystem::OutputDevice> PulseAudioSystem::defaultOutput() const { return m_current->defaultOutput; }

Result<std::unique_ptr<AudioSystem::Stream>> PulseAudioSystem::openInput(const InputDevice& device,
                                                                        StreamCallbacks callbacks)
{
    // Read first, because callbacks is moved into the capture on the next line.
    const bool holdOnly = callbacks.holdOnly;
    auto capture = std::make_unique<PulseCapture>(m_connection->mainloop, std::move(callbacks), 1,
                                                  m_connection->restarting, m_fragment);
    // Declared after the capture, so an early return releases the lock before the capture is
    // destroyed.
    MainloopLock lock(m_connection->mainloop);
    if (!m_connection->context || pa_context_get_state(m_connection->context) != PA_CONTEXT_READY)
        return Error{ErrorCode::NotFound, u"sound server not reachable"_s, -1};
    // The device's own rate (FIX_RATE), mono: the server mixes channels down, consumers resample. A hold
    // is a level meter's stream: the server's peak detection at a few values a second.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, holdOnly ? PulseCapture::holdRate : 48000u, 1};
    const auto flags = static_cast<pa_stream_flags_t>(
        holdOnly ? PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                 : PA_STREAM_FIX_RATE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    capture->reserve(1);
    // add() gives zero on success; any other status is a PulseAudio error code, returned with its
    // text.
    if (const int status = capture->add(m_connection->context, spec, device.uid.toUtf8(), PA_INVALID_INDEX, flags))
        return Error{ErrorCode::Invalid, text(pa_strerror(status)), status};
    return std::unique_ptr<Stream>(std::move(capture));
}

Result<std::unique_ptr<AudioSystem::Stream>> PulseAudioSystem::openOutputCapture(const QList<std::uint32_t>& players,
                                                                                StreamCallbacks callbacks)
{
    auto capture = std::make_unique<PulseCapture>(m_connection->mainloop, std::move(callbacks), outputCaptureChannels,
                                                  m_connection->restarting, m_fragment);
    MainloopLock lock(m_connection->mainloop);
    if (!m_connection->context || pa_context_get_state(m_connection->context) != PA_CONTEXT_READY)
        return Error{ErrorCode::NotFound, u"sound server not reachable"_s, -1};
    // Taken from the connection and not from m_current, which may be one queued update behind; the
    // lock held here guards it.
    const std::shared_ptr<const Snapshot> state = m_connection->latest;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(outputCaptureRate),
                              static_cast<std::uint8_t>(outputCaptureChannels)};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    // No players means everything on the default output, captured from its monitor without
    // narrowing it to one stream.
    if (players.isEmpty()) {
        if (state->defaultOutputMonitor.isEmpty())
            return Error{ErrorCode::NotFound, u"no default output"_s, -1};
        capture->reserve(1);
        if (const int status = capture->add(m_connection->context, spec, state->defaultOutputMonitor.toUtf8(),
                                            PA_INVALID_INDEX, flags))
            return Error{ErrorCode::Invalid, text(pa_strerror(status)), status};
        if (state->defaultOutput)
            restartOutputRenderingAhead(m_connection->context, state->defaultOutput->id, m_connection->restarting);
        return std::unique_ptr<Stream>(std::move(capture));
    }
    capture->reserve(static_cast<std::size_t>(players.size()));
    QSet<std::uint32_t> outputs;
    for (const std::uint32_t stream : players) {
        // Goes from the player to its output and on to that output's monitor. For stream 12 on
        // output 3, the monitor of output 3 is opened with 12 as the stream to pick out.
        const auto player = std::ranges::find(state->players, stream, &Player::stream);
        // One player that has gone fails the whole request; the streams added before it go away
        // with the capture.
        if (player == state->players.end())
            return Error{ErrorCode::NotFound, u"no such playback stream"_s, -1};
        const QString monitor = state->outputMonitors.value(player->output);
        if (monitor.isEmpty())
            return Error{ErrorCode::NotFound, u"playback stream without output"_s, -1};
        if (const int status = capture->add(m_connection->context, spec, monitor.toUtf8(), stream, flags))
            return Error{ErrorCode::Invalid, text(pa_strerror(status)), status};
        // A set, so two players on output 3 lead to one restart of it, made after all streams have
        // been added.
        outputs.insert(player->output);
    }
    for (const std::uint32_t output : outputs)
        restartOutputRenderingAhead(m_connection->context, output, m_connection->restarting);
    return std::unique_ptr<Stream>(std::move(capture));
}

void PulseAudioSystem::setOutputMute(std::uint32_t output, bool muted, std::function<void(bool)> done)
{
    struct Request {
        QPointer<PulseAudioSystem> owner;
        std::function<void(bool)> done;
    };
    // Handed to the C callback as a raw pointer; finished() takes ownership back and frees it, so
    // it must run at most once for each request.
    auto* request = new Request{this, std::move(done)};
    const auto finished = [](pa_context*, int success, void* userdata) {
        std::unique_ptr<Request> request(static_cast<Request*>(userdata));
        // done runs later on the owner's thread, not on the server's, and is dropped if the owner
        // is gone.
        if (request->owner && request->done)
            QMetaObject::invokeMethod(request->owner.data(), [done = std::move(request->done), success] {
                done(success != 0);
            }, Qt::QueuedConnection);
    };
    MainloopLock lock(m_connection->mainloop);
    // Without a context, or when the library refuses the request, there is no operation and the
    // server will not call finished(). The direct call below then reports failure; it only queues
    // done, so done does not run while the lock is held.
    pa_operation* operation = m_connection->context
        ? pa_context_set_sink_mute_by_index(m_connection->context, output, muted ? 1 : 0, finished, request)
        : nullptr;
    if (operation) {
        pa_operation_unref(operation);
        return;
    }
    // Refused at once: answer like the server would have.
    finished(nullptr, 0, request);
}

std::unique_ptr<AudioSystem> makeAudioSystem()
{
    return std::make_unique<PulseAudioSystem>();
}

}  // namespace corvane
