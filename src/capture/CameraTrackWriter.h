#pragma once

#include <QString>
#include <QVideoFrame>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {

class RecordingTimeline;
class SerialQueue;

// Writes the camera track of a recording: an H.264 QuickTime movie at the pixel size of the first
// frame, on the recording's timeline. append() may be called from any thread (the camera's frame
// thread): it places the frame on the timeline and hands it, by reference, to the writer's own serial
// queue, where it is converted, scaled and encoded. The first frame written sits at time zero, the
// others at their offsets; a frame not later than the last one written is dropped. No file exists
// until a frame is written.
class CameraTrackWriter {
public:
    // Frames waiting on the queue beyond which new ones are dropped rather than queued.
    static constexpr int maximumWaitingFrames = 3;

    CameraTrackWriter(QString path, std::shared_ptr<RecordingTimeline> timeline);
    // Finishes the movie when finish() was not called.
    ~CameraTrackWriter();
    CameraTrackWriter(const CameraTrackWriter&) = delete;
    CameraTrackWriter& operator=(const CameraTrackWriter&) = delete;

    // Returns at once. Frames while the clock is paused or from before its origin are dropped.
    void append(const QVideoFrame& frame, std::uint64_t capturedAt);
    // Waits for the queued frames, completes the movie and drops every later frame. The movie is written
    // in fragments: one cut off by a failed write (a full disk) stays and plays up to its last whole
    // fragment; one without a whole fragment is deleted (frameCount() is then 0). Any thread but the
    // writer's queue; more than once.
    void finish();
    // Frames in the movie, after every frame queued before this call.
    [[nodiscard]] int frameCount() const;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    struct Movie;

    QString m_path;
    std::shared_ptr<RecordingTimeline> m_timeline;
    std::unique_ptr<Movie> m_movie;  // touched only on m_queue
    std::unique_ptr<SerialQueue> m_queue;
    std::atomic<int> m_waiting = 0;
    std::mutex m_finishLock;  // orders append()'s post against finish()
    bool m_finished = false;
};

}  // namespace corvane
