#include "platform/linux/PulseCapture.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <QMetaObject>

#include <algorithm>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

std::uint64_t uptimeNow()
{
    return Clock::system().uptimeNanoseconds();
}

// How much sound each read carries, in the stream's format.
std::uint32_t fragmentBytes(const pa_sample_spec& spec, std::chrono::milliseconds interval)
{
    return static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(interval).count()), &spec));
}

pa_buffer_attr bufferAttributes(const pa_sample_spec& spec, std::chrono::milliseconds interval)
{
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = fragmentBytes(spec, interval);
    return attributes;
}

// Drops what a read was told is there, unread.
void skip(pa_stream* stream, std::size_t readable, const void* data, std::size_t bytes)
{
    std::size_t left = readable;
    while (true) {
        pa_stream_drop(stream);
        left -= std::min(left, bytes);
        if (left == 0 || pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0)
            break;
    }
}

// A stream closing before the server has answered its creation: disconnected the moment it is ready.
void disconnectOnceReady(pa_stream* stream, void*)
{
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        if (pa_stream_disconnect(stream) == 0)
            return;  // terminated next, which lands here again
        [[fallthrough]];
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);  // the library holds the stream through its own callback
        return;
    default:
        return;
    }
}

// Under the mainloop lock: closes a stream of ours and gives up our reference. The library cannot
// disconnect a stream still connecting (it has no channel on the server yet: the call fails and does
// nothing), and once the server answers, that stream records on, holding the source, until the
// connection ends; so such a stream keeps our reference until it is ready and disconnected.
void release(pa_stream* stream)
{
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING) {
        pa_stream_set_state_callback(stream, &disconnectOnceReady, nullptr);
        return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

PulseCapture::PulseCapture(pa_threaded_mainloop* mainloop, AudioSystem::StreamCallbacks callbacks, int channelCount,
                           const int& restarting, std::chrono::milliseconds fragment)
    : m_mainloop(mainloop), m_callbacks(std::move(callbacks)), m_channelCount(channelCount),
      m_restarting(restarting), m_fragment(fragment), m_interval(readInterval(m_callbacks.readInterval)),
      m_tailWait(tailWait(m_interval))
{
}

PulseCapture::~PulseCapture()
{
    awaitTail();
    MainloopLock lock(m_mainloop);
    for (Slot& slot : m_slots) {
        if (slot.retired)
            pa_stream_unref(std::exchange(slot.retired, nullptr));
        if (slot.stream)
            release(std::exchange(slot.stream, nullptr));
    }
}

// The read interval a stream gets when it asks for interval.
std::chrono::milliseconds PulseCapture::readInterval(std::chrono::milliseconds interval) const
{
    return interval > std::chrono::milliseconds::zero() ? interval : m_fragment;
}

void PulseCapture::setReadInterval(std::chrono::milliseconds interval)
{
    m_tailWait = tailWait(readInterval(interval));
    MainloopLock lock(m_mainloop);
    m_interval = readInterval(interval);
    for (Slot& slot : m_slots)
        applyInterval(slot);
}

int PulseCapture::add(pa_context* context, const pa_sample_spec& spec, const QByteArray& source,
                      std::uint32_t monitoredStream, pa_stream_flags_t flags)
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

// A stream that asks for long reads records (a note, not a dictation, whose close must be prompt): its
// close waits for the read that holds its sound up to the close, which comes within the server's
// latency and one read; a busy server gets some more.
std::chrono::milliseconds PulseCapture::tailWait(std::chrono::milliseconds interval) const
{
    return interval > m_fragment ? 3 * interval + std::chrono::milliseconds(50) : std::chrono::milliseconds::zero();
}

// What the server has captured up to now reaches us only with the next read, a read interval and the
// latency later: a recording waits for it, unless the stream has gone quiet (nothing would come).
void PulseCapture::awaitTail() const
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

// Under the mainloop lock: opens the slot's stream; 0 or the server's error.
int PulseCapture::connect(Slot& slot)
{
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    pa_stream* stream = pa_stream_new_with_proplist(slot.context, "Corvane capture", &slot.spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream)
        return pa_context_errno(slot.context);
    slot.stream = stream;
    slot.stamps.opened(uptimeNow());
    slot.pending.clear();
    if (slot.monitoredStream != PA_INVALID_INDEX)
        pa_stream_set_monitor_stream(stream, slot.monitoredStream);
    pa_stream_set_read_callback(stream, &PulseCapture::onRead, &slot);
    pa_stream_set_state_callback(stream, &PulseCapture::onState, &slot);
    pa_stream_set_moved_callback(stream, &PulseCapture::onMoved, &slot);
    pa_stream_set_suspended_callback(stream, &PulseCapture::onSuspended, &slot);
    pa_buffer_attr attributes = bufferAttributes(slot.spec, m_interval);
    if (m_callbacks.holdOnly)
        attributes.fragsize = sizeof(float);  // each level value as it comes, a few a second
    slot.askedInterval = m_interval;
    if (pa_stream_connect_record(stream, slot.source.constData(), &attributes, slot.flags) < 0)
        return pa_context_errno(slot.context);
    return 0;
}

// Gives up a stream whose unread sound has grown too old and opens it afresh on the same source, from
// its own read callback: the old one is disconnected at once (its queue goes with it) and released
// once the new one reads. The owner sees nothing of it but a gap, unless the new one cannot open.
void PulseCapture::reopen(Slot& slot)
{
    pa_stream* stale = std::exchange(slot.stream, nullptr);
    pa_stream_set_read_callback(stale, nullptr, nullptr);
    pa_stream_set_state_callback(stale, nullptr, nullptr);
    pa_stream_set_moved_callback(stale, nullptr, nullptr);
    pa_stream_set_suspended_callback(stale, nullptr, nullptr);
    pa_stream_disconnect(stale);  // it reads, so it is ready
    if (slot.retired)
        pa_stream_unref(slot.retired);
    slot.retired = stale;
    if (connect(slot) != 0)
        interrupt();
}

// Under the mainloop lock.
void PulseCapture::applyInterval(Slot& slot)
{
    if (!slot.stream || slot.askedInterval == m_interval || m_callbacks.holdOnly ||
        pa_stream_get_state(slot.stream) != PA_STREAM_READY)
        return;
    const pa_buffer_attr attributes = bufferAttributes(*pa_stream_get_sample_spec(slot.stream), m_interval);
    if (pa_operation* operation = pa_stream_set_buffer_attr(slot.stream, &attributes, nullptr, nullptr)) {
        pa_operation_unref(operation);
        slot.askedInterval = m_interval;
    }
}

// Each read of a note's stream runs on the server's thread dozens of times a second, and every call
// into the library costs a system call or two (it checks for a fork each time): a read asks only for
// the pieces it was told are there, the format once and the latency once.
void PulseCapture::onRead(pa_stream* stream, std::size_t readable, void* userdata)
{
    auto* slot = static_cast<Slot*>(userdata);
    PulseCapture* capture = slot->capture;
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (readable == 0 || pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0)
        return;
    if (capture->m_callbacks.holdOnly) {
        skip(stream, readable, data, bytes);
        return;
    }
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
    pa_usec_t latency = 0;
    int negative = 0;
    const bool timed = pa_stream_get_latency(stream, &latency, &negative) == 0 && !negative;
    if (slot->retired && slot->retired != stream)
        pa_stream_unref(std::exchange(slot->retired, nullptr));
    if (timed && capture->m_interval > capture->m_fragment && latency * 1000 > recordingBacklog) {
        // The latency includes the source's own (a device or an output that buffers that long): a
        // fresh stream would be as late, so only what waits unread for us counts.
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        const pa_usec_t own = timing ? timing->source_usec : 0;
        const pa_usec_t behind = latency - std::min(latency, own);
        if (behind * 1000 > recordingBacklog) {
            skip(stream, readable, data, bytes);
            Log::info(u"audio: a captura ficou %1 s atrás, reabrindo"_s.arg(double(behind) / 1e6, 0, 'f', 1));
            capture->reopen(*slot);
            return;
        }
    }
    std::uint64_t start = slot->stamps.begin(now, timed ? std::optional<std::uint64_t>(latency * 1000) : std::nullopt,
                                             nanoseconds(framesIn(readable)), nanoseconds(framesIn(bytes)));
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
    slot->stamps.ended(start);
}

void PulseCapture::received(Slot& slot, const float* samples, std::int64_t frames, int rate, std::uint64_t start)
{
    if (m_slots.size() == 1)
        deliver(samples, frames, rate, start);
    else
        mix(slot, samples, frames, rate, start);
}

// Several monitored programs: keep each one's samples until the others have theirs too; a program
// that stays quiet (paused, between sounds) holds the rest back for at most 0.1 s.
void PulseCapture::mix(Slot& slot, const float* samples, std::int64_t frames, int rate, std::uint64_t start)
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
void PulseCapture::deliver(const float* samples, std::int64_t frames, int rate, std::uint64_t start)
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

void PulseCapture::interrupt()
{
    if (m_interrupted || !m_callbacks.interrupted)
        return;
    m_interrupted = true;  // one report per capture: its owner replaces it
    QMetaObject::invokeMethod(&m_guard, m_callbacks.interrupted, Qt::QueuedConnection);
}

void PulseCapture::onState(pa_stream* stream, void* userdata)
{
    auto* slot = static_cast<Slot*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY)
        slot->capture->applyInterval(*slot);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        slot->capture->interrupt();
}

void PulseCapture::onMoved(pa_stream*, void* userdata)
{
    static_cast<Slot*>(userdata)->capture->interrupt();
}

void PulseCapture::onSuspended(pa_stream* stream, void* userdata)
{
    PulseCapture* capture = static_cast<Slot*>(userdata)->capture;
    if (pa_stream_is_suspended(stream) > 0 && capture->m_restarting == 0)
        capture->interrupt();
}

}  // namespace corvane
