#pragma once

#include "audio/AudioDevices.h"
#include "audio/SystemAudioCapture.h"
#include "speech/TranscriptSegment.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

class RecordingTimeline;
class TrackWriter;

// How the notetaker controller reaches the sound of a note: the microphone and the call's audio, each
// handed straight to the note's track (and to the live transcriber of its speaker), and the two live
// transcribers. The controller never touches audio; everything here is called on the GUI thread.
//
// A source's capture keeps the track it was started with until it is started again; a finished
// TrackWriter drops whatever still reaches it, so a late buffer can never touch a closed file.
class NoteCapture : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts the microphone on the device with that UID (none: the system default input; an absent
    // device falls back to the default), into track when there is one. Replaces earlier hooks.
    virtual void startMicrophone(std::optional<QString> deviceUID, std::shared_ptr<TrackWriter> track) = 0;
    virtual void stopMicrophone() = 0;
    // The UID the microphone was last asked for (none: the system default).
    [[nodiscard]] virtual std::optional<QString> preferredDeviceUID() const = 0;
    // Asks for another device and moves a running capture to it.
    virtual void followDevice(std::optional<QString> deviceUID) = 0;
    // The device being captured; none while stopped or without any input device.
    [[nodiscard]] virtual std::optional<AudioInputDevice> microphone() const = 0;
    // The input device another process records from (the call's own microphone), if any.
    [[nodiscard]] virtual std::optional<AudioInputDevice> inputUsedBy(std::int32_t pid) const = 0;

    // The call's sound, of one application when onlyApp is given, else of the whole system.
    virtual void startSystemAudio(std::optional<SystemAudioCapture::AppFilter> onlyApp,
                                  std::shared_ptr<TrackWriter> track) = 0;
    virtual void stopSystemAudio() = 0;

    // A "you" and an "others" transcriber on the note's timeline; their results carry recordID.
    virtual void startTranscribers(std::shared_ptr<RecordingTimeline> timeline, QString recordID) = 0;
    // Each closes the utterance in progress.
    virtual void pauseTranscribers() = 0;
    // Gives the transcribers up at once (the next note starts without them) and finishes both; the
    // task ends when both have delivered their last texts. Ends at once when there are none.
    [[nodiscard]] virtual QCoro::Task<> finishTranscribers() = 0;

Q_SIGNALS:
    // The microphone's level from 0 to 1, at most every 33 ms while audio flows.
    void microphoneLevel(float level);
    // The microphone capture reopened (another device, or a restart after a stall).
    void microphoneRestarted();
    // A finished utterance of the note with that id, its text already corrected with the personal
    // dictionary; results come in no set order.
    void segmentReceived(const corvane::TranscriptSegment& segment, const QString& recordID);
    // The whole unfinished text of a speaker's current utterance, as recognised; "" when it closes.
    void partialReceived(corvane::Speaker speaker, const QString& text, const QString& recordID);
};

}  // namespace corvane
