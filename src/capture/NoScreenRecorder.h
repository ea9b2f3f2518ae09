#pragma once

#include "capture/MediaRecording.h"
#include "capture/VoiceRecording.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

class AudioSystem;
class CameraCapture;
class CameraTrackWriter;
class MicCapture;
class RecordingTimeline;
class SystemAudioCapture;
class TrackWriter;

// Records without the screen: the microphone and the system's sound, each on its own WAV track, and the
// camera on an H.264 movie track, in a private working folder, on one pausable clock. stop() mixes the
// sound into one M4A file or, with a camera picture, into an MP4 movie of the camera. Tracks cut off by a
// full disk keep what was written, playable; a stop that cannot save keeps them in the working folder,
// logged and named in its error, and a later stop tries again. Pause, resume, stop and discard run one
// after another, whoever calls them; a stop after a stop that saved gets that file. Main thread.
class NoScreenRecorder : public QObject, public VoiceRecording {
    Q_OBJECT

public:
    using Options = VoiceRecordingOptions;

    // camera: the camera bubble's capture (may be null); only its frame handler is used.
    NoScreenRecorder(AudioSystem& audio, CameraCapture* camera, Clock& clock = Clock::system(),
                     QObject* parent = nullptr);
    ~NoScreenRecorder() override;

    // Standby: opens and closes the captures as chosen, so they already run when the recording starts.
    // Ignored once start() has run.
    void sync(const Options& options) override;
    // Begins the recording with the options of the latest sync.
    [[nodiscard]] Result<Done> start() override;

    [[nodiscard]] QString fileExtension() const override;
    [[nodiscard]] QCoro::Task<Result<Done>> pause() override;
    [[nodiscard]] QCoro::Task<Result<Done>> resume() override;
    [[nodiscard]] QCoro::Task<Result<QString>> stop(QString destination) override;
    QCoro::Task<> discard() override;

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] bool isCapturing() const;
    // Frames in the camera track so far (0 without one), after every frame handed to it before.
    [[nodiscard]] int cameraFrameCount() const;
    // The date used to name an ".m4a" fallback; tests set it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Mixes 48 kHz 16-bit WAV tracks (mono ones into both channels) into AAC 48 kHz stereo in a new
    // M4A file at destination, which must not exist. Blocking.
    [[nodiscard]] static Result<Done> exportAudio(const QStringList& tracks, const QString& destination);
    // Copies the movie's video and, when given, the audio file's sound, both from time zero, into a new
    // MP4 file at destination, which must not exist. Nothing is re-encoded. Blocking.
    [[nodiscard]] static Result<Done> remux(const QString& movie, const QString& audio, const QString& destination);
    // The error a stop reports for each RecordingError (its serviceCode names it).
    [[nodiscard]] static Error error(RecordingError error);

    static constexpr int sampleRate = 48000;
    static constexpr std::chrono::milliseconds standbyReadInterval{100};

private:
    struct Sinks {
        std::shared_ptr<TrackWriter> mic;
        std::shared_ptr<TrackWriter> system;
        std::shared_ptr<CameraTrackWriter> camera;
    };
    // The only state shared with capture threads. The camera's handler holds it too, since a handler
    // being called may outlive its removal by one frame.
    struct Shared {
        std::mutex lock;
        Sinks sinks;
        template <typename T>
        std::shared_ptr<T> sink(std::shared_ptr<T> Sinks::*which)
        {
            const std::lock_guard guard(lock);
            return sinks.*which;
        }
    };
    void startSystemAudio();
    void close();
    [[nodiscard]] static Result<QString> save(const QStringList& audio, const QString& movie,
                                              const QString& destination, const QDateTime& date,
                                              const QString& scratch);

    Turns m_turns;
    AudioSystem& m_audio;
    CameraCapture* m_camera;
    Clock& m_clock;
    QString m_folder;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::unique_ptr<MicCapture> m_mic;
    std::unique_ptr<SystemAudioCapture> m_system;
    Options m_options;
    bool m_micOpen = false;
    bool m_cameraOpen = false;
    std::shared_ptr<RecordingTimeline> m_timeline;
    std::shared_ptr<TrackWriter> m_micTrack;
    std::shared_ptr<TrackWriter> m_systemTrack;
    std::shared_ptr<CameraTrackWriter> m_cameraTrack;
    bool m_ended = false;
    bool m_discarded = false;
    QStringList m_recordedAudio;     // the tracks that hold sound, once stopped
    QString m_recordedMovie;         // the camera track, when it holds a frame
    std::optional<QString> m_saved;  // where a stop put the recording
};

}  // namespace corvane
