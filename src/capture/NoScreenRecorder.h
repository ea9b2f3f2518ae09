#pragma once

#include "capture/MediaRecording.h"
#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

class AudioSystem;
class MicCapture;
class RecordingTimeline;
class SystemAudioCapture;
class TrackWriter;

// Records without the screen: the microphone and the system's sound, each on its own WAV track in a
// private working folder, on one pausable clock. stop() mixes them into one M4A file. Main thread.
class NoScreenRecorder : public QObject, public MediaRecording {
    Q_OBJECT

public:
    struct Options {
        bool systemAudio = false;
        bool microphone = false;
        std::optional<QString> microphoneUID;  // none: the default input
        bool camera = false;
        friend bool operator==(const Options&, const Options&) = default;
    };

    explicit NoScreenRecorder(AudioSystem& audio, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~NoScreenRecorder() override;

    // Standby: opens and closes the captures as chosen, so they already run when the recording starts.
    // Ignored once start() has run.
    void sync(const Options& options);
    // Begins the recording with the options of the latest sync.
    [[nodiscard]] Result<Done> start();

    [[nodiscard]] QString fileExtension() const override;
    [[nodiscard]] QCoro::Task<Result<Done>> pause() override;
    [[nodiscard]] QCoro::Task<Result<Done>> resume() override;
    [[nodiscard]] QCoro::Task<Result<QString>> stop(QString destination) override;
    QCoro::Task<> discard() override;

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] bool isCapturing() const;
    // The date used to name an ".m4a" fallback; tests set it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Mixes 48 kHz 16-bit WAV tracks (mono ones into both channels) into AAC 48 kHz stereo in a new
    // M4A file at destination, which must not exist. Blocking.
    [[nodiscard]] static Result<Done> exportAudio(const QStringList& tracks, const QString& destination);
    // The error a stop reports for each RecordingError (its serviceCode names it).
    [[nodiscard]] static Error error(RecordingError error);

    static constexpr int sampleRate = 48000;

private:
    struct Sinks {
        std::shared_ptr<TrackWriter> mic;
        std::shared_ptr<TrackWriter> system;
    };
    void startSystemAudio();
    void close();
    [[nodiscard]] std::shared_ptr<TrackWriter> sink(std::shared_ptr<TrackWriter> Sinks::*which);

    AudioSystem& m_audio;
    Clock& m_clock;
    QString m_folder;
    std::mutex m_sinksLock;  // the only state shared with capture threads
    Sinks m_sinks;
    std::unique_ptr<MicCapture> m_mic;
    std::unique_ptr<SystemAudioCapture> m_system;
    Options m_options;
    bool m_micOpen = false;
    std::shared_ptr<RecordingTimeline> m_timeline;
    std::shared_ptr<TrackWriter> m_micTrack;
    std::shared_ptr<TrackWriter> m_systemTrack;
    bool m_ended = false;
};

}  // namespace corvane
