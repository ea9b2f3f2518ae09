#pragma once

#include "audio/MicCapture.h"
#include "notetaker/NoteCapture.h"

#include <QPointer>

#include <list>
#include <memory>

namespace corvane {

class AudioSystem;
class LiveTranscriber;
class SpeechGateway;
class SystemAudioSession;

// The note capture of the desktop: the microphone through its own MicCapture, the call's sound through
// the application's SystemAudioSession, and one LiveTranscriber per speaker, each on a worker thread of
// its own. The capture threads reach a note's track and transcriber only through a route that a stop
// clears, so nothing holds a track once its source has stopped.
class LiveNoteCapture final : public NoteCapture {
    Q_OBJECT

public:
    struct Services {
        AudioSystem& audio;
        SystemAudioSession& systemAudio;
        SpeechGateway* gateway = nullptr;  // null: no live transcription
        Clock* clock = nullptr;            // null: the system clock (the microphone's watchdog)
    };

    explicit LiveNoteCapture(Services services, QObject* parent = nullptr);
    ~LiveNoteCapture() override;

    void startMicrophone(std::optional<QString> deviceUID, std::shared_ptr<TrackWriter> track) override;
    void stopMicrophone() override;
    [[nodiscard]] std::optional<QString> preferredDeviceUID() const override;
    void followDevice(std::optional<QString> deviceUID) override;
    [[nodiscard]] std::optional<AudioInputDevice> microphone() const override;
    [[nodiscard]] std::optional<AudioInputDevice> inputUsedBy(std::int32_t pid) const override;
    void startSystemAudio(std::optional<SystemAudioCapture::AppFilter> onlyApp,
                          std::shared_ptr<TrackWriter> track) override;
    void stopSystemAudio() override;
    void startTranscribers(std::shared_ptr<RecordingTimeline> timeline, QString recordID) override;
    void pauseTranscribers() override;
    [[nodiscard]] QCoro::Task<> finishTranscribers() override;

    [[nodiscard]] MicCapture& mic() { return m_mic; }

    // A note records for an hour or more and nobody waits on its first sample: its streams take longer
    // reads than a dictation's, which wakes the sound server's thread less often. Longer still would
    // cost the end of a note more audio, as what the server holds at the end never arrives.
    static constexpr std::chrono::milliseconds readInterval{50};
    // Transcribers still running or finishing, each on a thread of its own.
    [[nodiscard]] std::size_t transcriberThreads() const { return m_workers.size(); }

private:
    struct Route;
    struct Worker;

    [[nodiscard]] Worker* makeWorker(Speaker speaker, std::shared_ptr<RecordingTimeline> timeline,
                                     const QString& recordID);
    // Ends the worker's thread, which deletes its transcriber, and forgets it.
    static void end(Worker* worker);

    Services m_services;
    MicCapture m_mic;
    std::shared_ptr<Route> m_micRoute;
    std::shared_ptr<Route> m_systemRoute;
    std::list<Worker*> m_workers;  // running and finishing
    Worker* m_you = nullptr;
    Worker* m_others = nullptr;
    std::unique_ptr<SpeechGateway> m_tokens;  // the gateway as the workers' sessions reach it
};

}  // namespace corvane
