#include "platform/linux/PulseAudioSystem.h"

#include "platform/linux/PulseOutputRestart.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <QHash>
#include <QSet>
#include <QMetaObject>
#include <QPointer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The mainloop lock; server callbacks run with it held, so holding it means no callback is running.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* mainloop) : m_mainloop(mainloop) { pa_threaded_mainloop_lock(m_mainloop); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_mainloop); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_mainloop;
};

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
    return ok && pid > 0 ? pid : 0;
}

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

std::uint64_t uptimeNow()
{
    return Clock::system().uptimeNanoseconds();
}

}  // namespace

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
        if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void scheduleRetry()
    {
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
            if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->pending = 0;
            self->dirty = false;
            self->publish(std::make_shared<Snapshot>());
            self->scheduleRetry();
            break;
        default:
            break;
        }
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata)
    {
        static_cast<Connection*>(userdata)->refresh();
    }

    // Re-reads the whole state; cheap, and it keeps the lists consistent with each other.
    void refresh()
    {
        if (pending > 0) {
            dirty = true;
            return;
        }
        building = {};
        dirty = false;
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
        self->answered();
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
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
        if (pid == self->ownPid)
            return;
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
        if (info->client == PA_INVALID_INDEX || pid == self->ownPid)
            return;
        self->building.players.append(
            Player{info->index, info->sink, pid, appKey(info->proplist), proplistText(info->proplist, PA_PROP_APPLICATION_NAME)});
    }

    void answered()
    {
        if (pending == 0 || --pending > 0)
            return;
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
            if (source.name == building.defaultSource)
                snapshot->defaultInput = device;
        }
        for (const SourceOutput& output : building.sourceOutputs) {
            if (isInput.value(output.source, false))
                snapshot->recorders.append(output.recorder);
        }
        for (const Sink& sink : building.sinks) {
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
        latest = snapshot;
        if (owner)
            QMetaObject::invokeMethod(owner.data(), [owner = owner, snapshot] {
                if (owner)
                    owner->apply(snapshot);
            }, Qt::QueuedConnection);
    }
};

namespace {

// One capture: a record stream, or several monitor streams whose audio is mixed here.
class PulseCapture final : public AudioSystem::Stream {
public:
    // restarting: while it is above 0 a suspension is our own restart of the output, not an interruption.
    // fragment: the system's short read interval, for a stream that asks for none.
    PulseCapture(pa_threaded_mainloop* mainloop, AudioSystem::StreamCallbacks callbacks, int channelCount,
                 const int& restarting, std::chrono::milliseconds fragment)
        : m_mainloop(mainloop), m_callbacks(std::move(callbacks)), m_channelCount(channelCount),
          m_restarting(restarting), m_fragment(fragment), m_interval(readInterval(m_callbacks.readInterval)),
          m_tailWait(tailWait(m_interval))
    {
    }

    // The read interval a stream gets when it asks for interval.
    [[nodiscard]] std::chrono::milliseconds readInterval(std::chrono::milliseconds interval) const
    {
        return interval > std::chrono::milliseconds::zero() ? interval : m_fragment;
    }

    // How much sound each read carries, in the stream's format.
    [[nodiscard]] static std::uint32_t fragmentBytes(const pa_sample_spec& spec, std::chrono::milliseconds interval)
    {
        return static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(interval).count()), &spec));
    }

    // How old the sound a recording reads may grow before the reader gives the rest up. The server keeps
    // the oldest sound of a stream that is not read (the reader held up on a loaded machine) and drops the
    // newest once its buffer is full, then hands what it kept over a little at a time: the reader would
    // stay that far behind, further at each hold-up, to the end of the recording, whose last stretch is
    // never read. Past this age the stream is opened afresh: what is read next is fresh, placed at its time,
    // and the gap becomes silence in the tracks.
    static constexpr std::uint64_t recordingBacklog = 2'000'000'000;

    [[nodiscard]] static pa_buffer_attr bufferAttributes(const pa_sample_spec& spec, std::chrono::milliseconds interval)
    {
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = fragmentBytes(spec, interval);
        return attributes;
    }

    // The server takes new sizes only from ready streams: one still connecting gets it once ready.
    void setReadInterval(std::chrono::milliseconds interval) override
    {
        m_tailWait = tailWait(readInterval(interval));
        MainloopLock lock(m_mainloop);
        m_interval = readInterval(interval);
        for (Slot& slot : m_slots)
            applyInterval(slot);
    }

    ~PulseCapture() override
    {
        awaitTail();
        MainloopLock lock(m_mainloop);
        for (Slot& slot : m_slots) {
            if (slot.retired)
                pa_stream_unref(std::exchange(slot.retired, nullptr));
            if (!slot.stream)
                continue;
            pa_stream_set_read_callback(slot.stream, nullptr, nullptr);
            pa_stream_set_state_callback(slot.stream, nullptr, nullptr);
            pa_stream_set_moved_callback(slot.stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(slot.stream, nullptr, nullptr);
            pa_stream_disconnect(slot.stream);
            pa_stream_unref(slot.stream);
        }
    }

    // Under the mainloop lock.
    int add(pa_context* context, const pa_sample_spec& spec, const QByteArray& source, std::uint32_t monitoredStream,
            pa_stream_flags_t flags)
    {
        m_slots.emplace_back();
        Slot& slot = m_slots.back();
        slot.capture = this;
        slot.context = context;
        slot.spec = spec;
        slot.source = source;
        slot.monitoredStream = monitoredStream;
        slot.flags = flags;
        return connect(slot);
    }

    void reserve(std::size_t count) { m_slots.reserve(count); }

private:
    // A stream that asks for long reads records (a note, not a dictation, whose close must be prompt): its
    // close waits for the read that holds its sound up to the close, which comes within the server's
    // latency and one read; a busy server gets some more.
    [[nodiscard]] std::chrono::milliseconds tailWait(std::chrono::milliseconds interval) const
    {
        return interval > m_fragment ? 3 * interval + std::chrono::milliseconds(50) : std::chrono::milliseconds::zero();
    }

    // What the server has captured up to now reaches us only with the next read, a read interval and the
    // latency later: a recording waits for it, unless the stream has gone quiet (nothing would come).
    void awaitTail() const
    {
        if (m_tailWait <= std::chrono::milliseconds::zero())
            return;
        const std::uint64_t closedAt = uptimeNow();
        const auto wait = static_cast<std::uint64_t>(std::chrono::nanoseconds(m_tailWait).count());
        if (closedAt - std::min(closedAt, m_lastReadAt.load(std::memory_order_relaxed)) > wait)
            return;
        while (m_deliveredUntil.load(std::memory_order_relaxed) < closedAt && uptimeNow() - closedAt < wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    struct Slot {
        pa_stream* stream = nullptr;
        PulseCapture* capture = nullptr;
        std::vector<float> pending;  // mixed captures: samples not yet mixed
        std::uint32_t rate = 0;      // known once the stream delivers
        std::uint64_t nextStart = 0;   // where the next piece begins, on the capture clock
        bool anchored = false;         // the stamps have been set from the clock once
        // What the stream was opened with, to open it afresh when it falls behind.
        pa_context* context = nullptr;
        pa_sample_spec spec{};
        QByteArray source;
        std::uint32_t monitoredStream = PA_INVALID_INDEX;
        pa_stream_flags_t flags{};
        pa_stream* retired = nullptr;  // the stream given up, released once its successor reads
        std::chrono::milliseconds askedInterval{0};  // the read interval the server was last asked for
    };

    // Under the mainloop lock: opens the slot's stream; 0 or the server's error.
    int connect(Slot& slot)
    {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
        pa_stream* stream = pa_stream_new_with_proplist(slot.context, "Corvane capture", &slot.spec, nullptr, properties);
        pa_proplist_free(properties);
        if (!stream)
            return pa_context_errno(slot.context);
        slot.stream = stream;
        slot.anchored = false;
        slot.pending.clear();
        if (slot.monitoredStream != PA_INVALID_INDEX)
            pa_stream_set_monitor_stream(stream, slot.monitoredStream);
        pa_stream_set_read_callback(stream, &PulseCapture::onRead, &slot);
        pa_stream_set_state_callback(stream, &PulseCapture::onState, &slot);
        pa_stream_set_moved_callback(stream, &PulseCapture::onMoved, &slot);
        pa_stream_set_suspended_callback(stream, &PulseCapture::onSuspended, &slot);
        const pa_buffer_attr attributes = bufferAttributes(slot.spec, m_interval);
        slot.askedInterval = m_interval;
        if (pa_stream_connect_record(stream, slot.source.constData(), &attributes, slot.flags) < 0)
            return pa_context_errno(slot.context);
        return 0;
    }

    // Gives up a stream whose unread sound has grown too old and opens it afresh on the same source, from
    // its own read callback: the old one is disconnected at once (its queue goes with it) and released
    // once the new one reads. The owner sees nothing of it but a gap, unless the new one cannot open.
    void reopen(Slot& slot)
    {
        pa_stream* stale = std::exchange(slot.stream, nullptr);
        pa_stream_set_read_callback(stale, nullptr, nullptr);
        pa_stream_set_state_callback(stale, nullptr, nullptr);
        pa_stream_set_moved_callback(stale, nullptr, nullptr);
        pa_stream_set_suspended_callback(stale, nullptr, nullptr);
        pa_stream_disconnect(stale);
        if (slot.retired)
            pa_stream_unref(slot.retired);
        slot.retired = stale;
        if (connect(slot) != 0)
            interrupt();
    }

    // Under the mainloop lock.
    void applyInterval(Slot& slot)
    {
        if (!slot.stream || slot.askedInterval == m_interval || pa_stream_get_state(slot.stream) != PA_STREAM_READY)
            return;
        const pa_buffer_attr attributes = bufferAttributes(*pa_stream_get_sample_spec(slot.stream), m_interval);
        if (pa_operation* operation = pa_stream_set_buffer_attr(slot.stream, &attributes, nullptr, nullptr)) {
            pa_operation_unref(operation);
            slot.askedInterval = m_interval;
        }
    }

    // Every read is checked against the server's clock (its latency: the age of the oldest unread frame).
    // Within this much the samples themselves stay the clock, so that the pieces of one stretch stay
    // seamless; beyond it sound went missing (the server dropped it while the reader was held up) or the
    // reader is behind, and the stamps follow the server: counting samples alone would place everything
    // after a loss too early, up to the end of the recording.
    static constexpr std::uint64_t seamTolerance = 20'000'000;

    // Each read of a note's stream runs on the server's thread dozens of times a second, and every call
    // into the library costs a system call or two (it checks for a fork each time): a read asks only for
    // the pieces it was told are there, the format once and the latency once.
    static void onRead(pa_stream* stream, std::size_t readable, void* userdata)
    {
        auto* slot = static_cast<Slot*>(userdata);
        PulseCapture* capture = slot->capture;
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (readable == 0 || pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0)
            return;
        if (slot->rate == 0)
            slot->rate = pa_stream_get_sample_spec(stream)->rate;
        const std::uint64_t rate = slot->rate;
        const auto framesIn = [capture](std::size_t size) {
            return static_cast<std::int64_t>(size / sizeof(float) / static_cast<std::size_t>(capture->m_channelCount));
        };
        const auto nanoseconds = [rate](std::int64_t frames) {
            return static_cast<std::uint64_t>(frames) * 1'000'000'000 / rate;
        };
        const std::uint64_t now = uptimeNow();
        capture->m_lastReadAt.store(now, std::memory_order_relaxed);
        std::uint64_t start = slot->nextStart;
        pa_usec_t latency = 0;
        int negative = 0;
        const bool timed = pa_stream_get_latency(stream, &latency, &negative) == 0 && !negative;
        if (slot->retired && slot->retired != stream)
            pa_stream_unref(std::exchange(slot->retired, nullptr));
        if (timed && capture->m_interval > capture->m_fragment && latency * 1000 > recordingBacklog) {
            skip(stream, readable, data, bytes);
            Log::info(u"audio: a captura ficou %1 s atrás, reabrindo"_s.arg(double(latency) / 1e6, 0, 'f', 1));
            capture->reopen(*slot);
            return;
        }
        if (timed) {
            const std::uint64_t served = now - std::min<std::uint64_t>(now, latency * 1000);
            if (!slot->anchored || (served > start ? served - start : start - served) > seamTolerance)
                start = served;
            slot->anchored = true;
        } else if (!slot->anchored || start > now) {
            // No timing yet (or none that makes sense after a loss): the first piece ends now.
            start = now - std::min(now, nanoseconds(framesIn(bytes)));
            slot->anchored = true;
        }
        std::size_t left = readable;
        while (true) {
            const std::int64_t frames = framesIn(bytes);
            if (data)  // a hole carries no audio
                capture->received(*slot, static_cast<const float*>(data), frames, static_cast<int>(rate), start);
            start += nanoseconds(frames);
            pa_stream_drop(stream);
            left -= std::min(left, bytes);
            if (left == 0 || pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0)
                break;
        }
        slot->nextStart = start;
    }

    // Drops what a read was told is there, unread.
    static void skip(pa_stream* stream, std::size_t readable, const void* data, std::size_t bytes)
    {
        std::size_t left = readable;
        while (true) {
            pa_stream_drop(stream);
            left -= std::min(left, bytes);
            if (left == 0 || pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0)
                break;
        }
    }

    void received(Slot& slot, const float* samples, std::int64_t frames, int rate, std::uint64_t start)
    {
        if (m_slots.size() == 1)
            deliver(samples, frames, rate, start);
        else
            mix(slot, samples, frames, rate, start);
    }

    // Several monitored programs: keep each one's samples until the others have theirs too; a program
    // that stays quiet (paused, between sounds) holds the rest back for at most 0.1 s.
    void mix(Slot& slot, const float* samples, std::int64_t frames, int rate, std::uint64_t start)
    {
        slot.pending.insert(slot.pending.end(), samples, samples + frames * m_channelCount);
        std::size_t ready = SIZE_MAX;
        std::size_t most = 0;
        for (const Slot& each : m_slots) {
            ready = std::min(ready, each.pending.size());
            most = std::max(most, each.pending.size());
        }
        if (most > static_cast<std::size_t>(rate / 10 * m_channelCount))
            ready = most;
        if (ready == 0)
            return;
        m_mixed.assign(ready, 0.0f);
        for (Slot& each : m_slots) {
            const std::size_t count = std::min(ready, each.pending.size());
            for (std::size_t i = 0; i < count; ++i)
                m_mixed[i] += each.pending[i];
            each.pending.erase(each.pending.begin(), each.pending.begin() + static_cast<std::ptrdiff_t>(count));
        }
        const auto mixedFrames = static_cast<std::int64_t>(ready) / m_channelCount;
        deliver(m_mixed.data(), mixedFrames, rate, start);
    }

    // Long reads go out in pieces no consumer has to refuse.
    void deliver(const float* samples, std::int64_t frames, int rate, std::uint64_t start)
    {
        m_deliveredUntil.store(start + static_cast<std::uint64_t>(frames) * 1'000'000'000 / static_cast<std::uint64_t>(rate),
                               std::memory_order_relaxed);
        if (!m_callbacks.audio)
            return;
        std::int64_t done = 0;
        while (done < frames) {
            const std::int64_t count = std::min(frames - done, AudioSystem::maximumFrames);
            const auto size = static_cast<qsizetype>(count * m_channelCount * static_cast<std::int64_t>(sizeof(float)));
            const AudioBuffer buffer{AudioBuffer::SampleFormat::Float32,
                                     m_channelCount,
                                     rate,
                                     count,
                                     start + static_cast<std::uint64_t>(done) * 1'000'000'000 / static_cast<std::uint64_t>(rate),
                                     QByteArray::fromRawData(reinterpret_cast<const char*>(samples + done * m_channelCount), size)};
            m_callbacks.audio(buffer);
            done += count;
        }
    }

    void interrupt()
    {
        if (m_interrupted || !m_callbacks.interrupted)
            return;
        m_interrupted = true;  // one report per capture: its owner replaces it
        QMetaObject::invokeMethod(&m_guard, m_callbacks.interrupted, Qt::QueuedConnection);
    }

    static void onState(pa_stream* stream, void* userdata)
    {
        auto* slot = static_cast<Slot*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            slot->capture->applyInterval(*slot);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            slot->capture->interrupt();
    }

    static void onMoved(pa_stream*, void* userdata) { static_cast<Slot*>(userdata)->capture->interrupt(); }

    static void onSuspended(pa_stream* stream, void* userdata)
    {
        PulseCapture* capture = static_cast<Slot*>(userdata)->capture;
        if (pa_stream_is_suspended(stream) > 0 && capture->m_restarting == 0)
            capture->interrupt();
    }

    pa_threaded_mainloop* m_mainloop;
    AudioSystem::StreamCallbacks m_callbacks;
    int m_channelCount;
    const int& m_restarting;
    std::vector<Slot> m_slots;  // reserved up front: the server holds pointers into it
    std::vector<float> m_mixed;
    bool m_interrupted = false;
    std::chrono::milliseconds m_fragment;
    std::chrono::milliseconds m_interval;  // under the mainloop lock, once the server's thread runs
    std::chrono::milliseconds m_tailWait;
    std::atomic<std::uint64_t> m_lastReadAt{0};      // uptime of the last read
    std::atomic<std::uint64_t> m_deliveredUntil{0};  // capture time of the end of the last delivered sound
    QObject m_guard;  // main thread: queued reports die with the capture
};

}  // namespace

PulseAudioSystem::PulseAudioSystem(QObject* parent, const QString& server)
    : AudioSystem(parent), m_connection(std::make_unique<Connection>()), m_current(std::make_shared<Snapshot>())
{
    m_connection->owner = this;
    m_connection->server = server.toUtf8();
    m_connection->mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_connection->mainloop, "corvane-pulse");
    {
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
                while (pa_operation_get_state(drained) == PA_OPERATION_RUNNING)
                    pa_threaded_mainloop_wait(m_connection->mainloop);
                pa_operation_unref(drained);
            }
        }
        if (m_connection->retry) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection->mainloop);
            api->time_free(m_connection->retry);
            m_connection->retry = nullptr;
        }
        m_connection->dropContext();
    }
    pa_threaded_mainloop_stop(m_connection->mainloop);
    pa_threaded_mainloop_free(m_connection->mainloop);
}

void PulseAudioSystem::apply(const std::shared_ptr<const Snapshot>& next)
{
    const std::shared_ptr<const Snapshot> previous = std::exchange(m_current, next);
    if (previous->reachable != next->reachable)
        Q_EMIT reachabilityChanged(next->reachable);
    if (previous->inputs != next->inputs || previous->defaultInput != next->defaultInput)
        Q_EMIT devicesChanged();
    if (previous->recorders != next->recorders)
        Q_EMIT recordersChanged();
    if (previous->players != next->players)
        Q_EMIT playersChanged();
    const auto outputId = [](const Snapshot& snapshot) {
        return snapshot.defaultOutput ? std::optional(snapshot.defaultOutput->id) : std::nullopt;
    };
    if (outputId(*previous) != outputId(*next))
        Q_EMIT defaultOutputChanged();
}

bool PulseAudioSystem::isReachable() const { return m_current->reachable; }
QList<AudioSystem::InputDevice> PulseAudioSystem::inputDevices() const { return m_current->inputs; }
std::optional<AudioSystem::InputDevice> PulseAudioSystem::defaultInput() const { return m_current->defaultInput; }
QList<AudioSystem::Recorder> PulseAudioSystem::recorders() const { return m_current->recorders; }
QList<AudioSystem::Player> PulseAudioSystem::players() const { return m_current->players; }
std::optional<AudioSystem::OutputDevice> PulseAudioSystem::defaultOutput() const { return m_current->defaultOutput; }

Result<std::unique_ptr<AudioSystem::Stream>> PulseAudioSystem::openInput(const InputDevice& device,
                                                                        StreamCallbacks callbacks)
{
    auto capture = std::make_unique<PulseCapture>(m_connection->mainloop, std::move(callbacks), 1,
                                                  m_connection->restarting, m_fragment);
    MainloopLock lock(m_connection->mainloop);
    if (!m_connection->context || pa_context_get_state(m_connection->context) != PA_CONTEXT_READY)
        return Error{ErrorCode::NotFound, u"sound server not reachable"_s, -1};
    // The device's own rate (FIX_RATE), mono: the server mixes channels down, consumers resample.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_DONT_MOVE);
    capture->reserve(1);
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
    const std::shared_ptr<const Snapshot> state = m_connection->latest;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(outputCaptureRate),
                              static_cast<std::uint8_t>(outputCaptureChannels)};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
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
        const auto player = std::ranges::find(state->players, stream, &Player::stream);
        if (player == state->players.end())
            return Error{ErrorCode::NotFound, u"no such playback stream"_s, -1};
        const QString monitor = state->outputMonitors.value(player->output);
        if (monitor.isEmpty())
            return Error{ErrorCode::NotFound, u"playback stream without output"_s, -1};
        if (const int status = capture->add(m_connection->context, spec, monitor.toUtf8(), stream, flags))
            return Error{ErrorCode::Invalid, text(pa_strerror(status)), status};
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
    auto* request = new Request{this, std::move(done)};
    const auto finished = [](pa_context*, int success, void* userdata) {
        std::unique_ptr<Request> request(static_cast<Request*>(userdata));
        if (request->owner && request->done)
            QMetaObject::invokeMethod(request->owner.data(), [done = std::move(request->done), success] {
                done(success != 0);
            }, Qt::QueuedConnection);
    };
    MainloopLock lock(m_connection->mainloop);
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
