#pragma once

#include "capture/MediaToolkit.h"
#include "foundation/Result.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

class Clock;
class RecordingTimeline;
class SerialQueue;
class TrackFile;

// Writes one part of a screen recording: H.264 video and, when asked, one AAC 48 kHz stereo track that
// sums every sound source. Sources hand their audio in through TrackFiles (16-bit stereo at 48 kHz,
// already placed on the part's timeline by their TrackWriters); a source that falls more than half a
// second behind the others is padded with silence, so a quiet source never holds the others back.
// Video frames arrive as YUV 4:2:0 pictures of the part's size, stamped with uptime nanoseconds.
// Encoding and writing happen on the writer's own queue; the first failure stops all writing, is kept
// for finish() and is reported once through onFailure (on that queue). The file is written in
// fragments: cut off by a failure, it keeps and plays what was written up to its last whole fragment.
class RecordingPartWriter {
public:
    struct Settings {
        QSize size;                   // even
        int framesPerSecond = 30;
        bool hasAudio = false;
    };

    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;
    static constexpr int maximumQueuedFrames = 6;

    [[nodiscard]] static Result<std::unique_ptr<RecordingPartWriter>> create(
        const QString& path, const Settings& settings, std::shared_ptr<RecordingTimeline> timeline, Clock& clock,
        media::OutputFile::WriteGate gate = {});
    ~RecordingPartWriter();

    // Set before the first frame.
    std::function<void(const Error& error)> onFailure;

    // Any thread; takes the picture. A picture before the part began, or one while the queue is full, is
    // dropped.
    void appendVideo(media::Frame picture, std::uint64_t capturedAt);
    // A source of sound for the mix; make them all before the first audio arrives.
    [[nodiscard]] std::unique_ptr<TrackFile> makeAudioInput();
    // Ends the part at endedAt (uptime): the sound is cut or padded to that length, the encoders are
    // drained and the file is closed. Blocks; call it off the main thread once no source appends.
    [[nodiscard]] Result<Done> finish(std::uint64_t endedAt);

    [[nodiscard]] std::int64_t framesWritten() const { return m_framesWritten.load(); }
    [[nodiscard]] std::int64_t framesDropped() const { return m_framesDropped.load(); }

private:
    struct Encoders;
    struct Mixer;
    class Input;
    RecordingPartWriter(std::shared_ptr<RecordingTimeline> timeline, std::unique_ptr<Encoders> encoders);

    // On the queue.
    void fail(const Error& error);

    std::shared_ptr<RecordingTimeline> m_timeline;
    std::unique_ptr<Encoders> m_encoders;  // touched only on m_queue
    std::shared_ptr<Mixer> m_mixer;
    std::atomic<int> m_queuedFrames{0};
    std::atomic<std::int64_t> m_framesWritten{0};
    std::atomic<std::int64_t> m_framesDropped{0};
    std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace corvane
