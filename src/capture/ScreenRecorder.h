#pragma once

#include "capture/MediaRecording.h"
#include "capture/ScreenRecording.h"
#include "capture/MediaToolkit.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Locked.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AudioSystem;
class MicCapture;
class ScreenGrabber;
class SystemAudioCapture;

// A display as the recorder needs it: where its pixels lie in the X root and how many per point.
struct RecordingDisplay {
    std::uint32_t id = 0;
    QRect pixelFrame;
    double scale = 1.0;
};

// What the recorder asks of the screen layer: the displays, and the X windows of this process that a
// display or area recording leaves out (all visible ones but the kept ones).
struct RecordingScreens {
    std::function<QList<RecordingDisplay>()> displays;
    std::function<QList<std::uint64_t>(const QList<std::uint32_t>& kept)> ownWindowsExcept;
};

// Records one display, one window or one rectangle of a display as H.264 video at 30 frames a second,
// with the computer's sound and a microphone summed into one AAC stereo track. Each stretch between
// pauses is one MP4 part in a private working folder (mode 0700) under the cache folder; stop joins
// the parts into the destination. Capture runs from start to stop: a grab thread on its own X
// connection, and the sound captures; while paused their media is dropped.
//
// Failures while recording (a lost X connection, the recorded window closing, a failed write) fail the
// call that waits on the part, else reach onUnexpectedStop once; the recorder stays ready for the stop
// that follows, and ending a part never waits on a capture that died. Parts are written in fragments:
// one cut off by a failed write (a full disk) plays up to its last whole fragment and is kept. stop()
// always ends the capture and joins every part that plays; the saved movie then holds what was
// recorded up to the failure, and the working folder goes. A join that fails keeps the folder, its
// place logged and named in the error, and a later stop may try again. Calls run one after another,
// whoever makes them; a stop after a stop that saved gets that file. Main thread.
class ScreenRecorder final : public QObject, public ScreenRecording {
    Q_OBJECT

public:
    ScreenRecorder(AudioSystem& audio, RecordingScreens screens, Clock& clock = Clock::system(),
                   QObject* parent = nullptr);
    ~ScreenRecorder() override;  // ends capture; a part still open is dropped, finished ones stay

    // Main thread, at most once.
    std::function<void(const Error& error)> onUnexpectedStop;
    // Tests fail the writes of parts and of the join with these.
    media::OutputFile::WriteGate partWriteGate;
    media::OutputFile::WriteGate joinWriteGate;

    // Returns once capture runs and the first part is being written. Once only.
    [[nodiscard]] QCoro::Task<Result<Done>> start(RecordingOptions options) override;
    void setOnUnexpectedStop(UnexpectedStop handler) override { onUnexpectedStop = std::move(handler); }

    [[nodiscard]] QString fileExtension() const override { return QStringLiteral("mp4"); }
    [[nodiscard]] QCoro::Task<Result<Done>> pause() override;
    [[nodiscard]] QCoro::Task<Result<Done>> resume() override;
    [[nodiscard]] QCoro::Task<Result<QString>> stop(QString destination) override;
    QCoro::Task<> discard() override;

    [[nodiscard]] const QString& partsFolder() const { return m_partsFolder; }
    [[nodiscard]] const QStringList& parts() const { return m_parts; }
    // A grab thread or a sound capture still runs.
    [[nodiscard]] bool isCapturing() const;
    [[nodiscard]] QSize videoSize() const { return m_size; }
    // Pictures written into parts and pictures dropped (paused pictures not counted).
    [[nodiscard]] std::int64_t framesWritten() const { return m_framesWritten; }
    [[nodiscard]] std::int64_t framesDropped() const { return m_framesDropped; }
    // How many times the desktop's background beneath windows of ours was read (ScreenGrabber).
    [[nodiscard]] int backgroundReads() const;

    // Points × scale; a short side above maxShortSide is brought down to it keeping the shape; each
    // side is then rounded (halves away from zero) and made even by clearing its lowest bit.
    [[nodiscard]] static QSize pixelSize(const QSizeF& points, double scale, std::optional<int> maxShortSide);
    // The parts laid end to end into a destination that must not exist.
    [[nodiscard]] static Result<Done> join(const QStringList& parts, const QString& destination,
                                           const media::OutputFile::WriteGate& gate = {});

    static constexpr int framesPerSecond = 30;

protected:
    // A window of ours shown while a display or area is recorded is left out too, before it is mapped.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Part;

    [[nodiscard]] Result<Done> beginPart();
    [[nodiscard]] QCoro::Task<Result<Done>> endPart();
    void stopCapture();
    // Any thread.
    void fail(const Error& error);
    void handleFailure(const Error& error);

    Turns m_turns;
    AudioSystem& m_audio;
    RecordingScreens m_screens;
    Clock& m_clock;
    QString m_partsFolder;
    QStringList m_parts;
    QSize m_size;
    bool m_hasAudio = false;
    bool m_waiting = false;             // a part is being begun or ended
    std::optional<Error> m_waiterError;  // a failure that came while waiting
    bool m_reportedUnexpected = false;
    bool m_ended = false;            // stopped or discarded: nothing starts again
    bool m_discarded = false;
    std::optional<QString> m_saved;  // where a stop put the recording
    std::int64_t m_framesWritten = 0;
    std::int64_t m_framesDropped = 0;
    int m_backgroundReads = 0;  // of the grabber that ended
    // Read by the capture threads: they copy it under the lock and work after.
    Locked<std::shared_ptr<Part>> m_current;
    std::unique_ptr<SystemAudioCapture> m_systemAudio;
    std::unique_ptr<MicCapture> m_microphone;
    std::unique_ptr<ScreenGrabber> m_grabber;
    std::optional<QList<std::uint32_t>> m_keptOwnWindows;  // set while own windows are left out
};

}  // namespace corvane
