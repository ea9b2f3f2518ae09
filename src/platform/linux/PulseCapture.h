#pragma once

#include "platform/AudioSystem.h"
#include "platform/linux/ReadStamps.h"

#include <QByteArray>
#include <QObject>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace corvane {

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

// One capture: a record stream, or several monitor streams whose audio is mixed here. Its reads run on
// the server's thread; each is stamped on the uptime clock by the server's latency, and a recording's
// stream that falls too far behind is opened afresh.
class PulseCapture final : public AudioSystem::Stream {
public:
    // restarting: while it is above 0 a suspension is our own restart of the output, not an interruption.
    // fragment: the system's short read interval, for a stream that asks for none.
    PulseCapture(pa_threaded_mainloop* mainloop, AudioSystem::StreamCallbacks callbacks, int channelCount,
                 const int& restarting, std::chrono::milliseconds fragment);
    ~PulseCapture() override;

    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // The server takes new sizes only from ready streams: one still connecting gets it once ready.
    void setReadInterval(std::chrono::milliseconds interval) override;

    // Under the mainloop lock: opens one more stream of the capture; 0 or the server's error.
    int add(pa_context* context, const pa_sample_spec& spec, const QByteArray& source, std::uint32_t monitoredStream,
            pa_stream_flags_t flags);
    // Before the first add(): the server holds pointers into the streams' list.
    void reserve(std::size_t count) { m_slots.reserve(count); }

    // How old the sound a recording reads may grow before the reader gives the rest up. The server keeps
    // the oldest sound of a stream that is not read (the reader held up on a loaded machine) and drops the
    // newest once its buffer is full, then hands what it kept over a little at a time: the reader would
    // stay that far behind, further at each hold-up, to the end of the recording, whose last stretch is
    // never read. Past this age (beyond the source's own latency, which a fresh stream would have too) the
    // stream is opened afresh: what is read next is fresh, placed at its time, and the gap becomes silence
    // in the tracks.
    static constexpr std::uint64_t recordingBacklog = 2'000'000'000;

    // The level values a second of a stream that only holds its device (StreamCallbacks::holdOnly).
    static constexpr std::uint32_t holdRate = 10;

private:
    struct Slot {
        pa_stream* stream = nullptr;
        PulseCapture* capture = nullptr;
        std::vector<float> pending;  // mixed captures: samples not yet mixed
        std::uint32_t rate = 0;      // known once the stream delivers
        ReadStamps stamps;           // where each read begins on the capture clock
        // What the stream was opened with, to open it afresh when it falls behind.
        pa_context* context = nullptr;
        pa_sample_spec spec{};
        QByteArray source;
        std::uint32_t monitoredStream = PA_INVALID_INDEX;
        pa_stream_flags_t flags{};
        pa_stream* retired = nullptr;  // the stream given up, released once its successor reads
        std::chrono::milliseconds askedInterval{0};  // the read interval the server was last asked for
    };

    [[nodiscard]] std::chrono::milliseconds readInterval(std::chrono::milliseconds interval) const;
    [[nodiscard]] std::chrono::milliseconds tailWait(std::chrono::milliseconds interval) const;
    void awaitTail() const;
    int connect(Slot& slot);
    void reopen(Slot& slot);
    void applyInterval(Slot& slot);
    void received(Slot& slot, const float* samples, std::int64_t frames, int rate, std::uint64_t start);
    void mix(Slot& slot, const float* samples, std::int64_t frames, int rate, std::uint64_t start);
    void deliver(const float* samples, std::int64_t frames, int rate, std::uint64_t start);
    void interrupt();

    static void onRead(pa_stream* stream, std::size_t readable, void* userdata);
    static void onState(pa_stream* stream, void* userdata);
    static void onMoved(pa_stream* stream, void* userdata);
    static void onSuspended(pa_stream* stream, void* userdata);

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

}  // namespace corvane
