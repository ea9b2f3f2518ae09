#pragma once

#include "audio/TrackFile.h"
#include "foundation/AudioBuffer.h"
#include "foundation/Result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

class RecordingTimeline;
class SerialQueue;

// Writes one audio track of a recording as a 16-bit PCM WAV file, placed on the recording's timeline.
// append() may be called from any thread (usually a capture thread): it reads the timeline, copies the
// buffer and hands it to the writer's own serial queue, where it is converted to the track's format and
// written at its position. Buffers are handed over together, a fifth of a second at a time, so that the
// queue's thread is not woken for every few milliseconds of sound; duration(), flush() and finish() hand
// over what is still held first. A track that falls behind more than 0.1 s is filled with silence, as is the
// time before the first buffer after the start or a resume; a buffer more than 0.5 s behind the end is
// dropped, and of one that arrives once a pause has begun only what was captured before the pause is kept.
// A track that runs out of room (a full disk) ends there: it takes no more sound and no more silence,
// until tryAgain() (the user made room); onFull tells of it as it happens.
// finish() (or releasing the writer) completes the queued writes and closes the file; appends after finish()
// are dropped, so a capture callback that still holds the writer cannot touch a file that is already being read.
class TrackWriter {
public:
    // Creates (or erases) the WAV file at path; fails with the file system's error.
    [[nodiscard]] static Result<std::unique_ptr<TrackWriter>> create(const QString& path,
                                                                     std::shared_ptr<RecordingTimeline> timeline,
                                                                     const QString& label, double sampleRate,
                                                                     int channelCount);
    // Writes into file instead; name is what the log calls it.
    [[nodiscard]] static std::unique_ptr<TrackWriter> writingTo(std::unique_ptr<TrackFile> file, const QString& name,
                                                                std::shared_ptr<RecordingTimeline> timeline,
                                                                const QString& label, double sampleRate,
                                                                int channelCount);
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Returns at once; the caller may reuse its buffer as soon as it returns.
    void append(const AudioBuffer& buffer, std::uint64_t capturedAt);
    // Seconds written so far, after every append made before this call.
    [[nodiscard]] double duration() const;
    // Fills the track with silence up to where the timeline's recording ends now (the pause, while
    // paused), after every append made before this call: sound the capture never delivered (it fell behind,
    // the server dropped it) leaves the track as long as the recording. A track that never took a buffer
    // (its source off or missing) stays empty. Returns at once; a WAV file takes the silence as a hole, not
    // written out (see TrackFile).
    void fillToEnd();
    // Waits until the queue has done everything handed to it.
    void flush() const;
    // Called on the writer's queue each time the track runs out of room, after the write that failed.
    // Set it before the track takes sound; it must only hand the news on (post it to its own thread).
    void setOnFull(std::function<void()> onFull);
    // A track that ran out of room takes sound again from where it ended, the time since then filled
    // with silence like any gap; on a disk still full it ends there again (and says so again).
    void tryAgain();
    // Waits for the queued writes, leaves the file complete and closed and drops every later append.
    // Safe to call from any thread but the writer's queue, and more than once.
    void finish();

    [[nodiscard]] double sampleRate() const { return m_sampleRate; }
    [[nodiscard]] std::int64_t gapTolerance() const { return m_gapTolerance; }
    [[nodiscard]] std::int64_t lateTolerance() const { return m_lateTolerance; }
    // How much sound append() gathers before it wakes the queue.
    static constexpr double handOffSeconds = 0.2;

    // A deep copy of a buffer that may wrap memory the caller does not own; none when the buffer's
    // bytes are shorter than its frames claim.
    [[nodiscard]] static std::optional<AudioBuffer> copy(const AudioBuffer& buffer);

private:
    struct Track;
    struct Held {
        AudioBuffer buffer;
        std::uint64_t position;
        std::uint32_t stretch;
    };
    // Under m_lock: posts the held buffers to the queue.
    void handOff() const;
    TrackWriter(std::unique_ptr<TrackFile> file, const QString& name, std::shared_ptr<RecordingTimeline> timeline,
                const QString& label, double sampleRate, int channelCount);

    double m_sampleRate;
    std::int64_t m_gapTolerance;
    std::int64_t m_lateTolerance;
    std::shared_ptr<RecordingTimeline> m_timeline;
    std::unique_ptr<Track> m_track;  // touched only on m_queue
    std::unique_ptr<SerialQueue> m_queue;
    // Orders append()'s post against finish(), and guards what is held; a reader hands the held
    // buffers over too, so these change under const.
    mutable std::mutex m_lock;
    mutable std::vector<Held> m_held;
    mutable double m_heldSeconds = 0;
    bool m_finished = false;
    bool m_heard = false;  // a buffer was taken: the source delivered
};

}  // namespace corvane
