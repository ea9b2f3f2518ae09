#pragma once

#include "audio/TrackWriter.h"
#include "foundation/Async.h"
#include "notetaker/NoteCapture.h"

#include <QHash>
#include <QStringList>

#include <vector>

namespace corvane::test {

// A note capture that records every call in order and keeps the tracks it was given, so a test can
// feed them audio as a capture thread would. The microphone "captures" `device` while started.
class FakeNoteCapture final : public NoteCapture {
public:
    // Finishes still held at the end are released, so no coroutine is left suspended.
    ~FakeNoteCapture() override { releaseFinishes(); }

    QStringList calls;
    std::shared_ptr<TrackWriter> micTrack;
    std::shared_ptr<TrackWriter> systemTrack;
    std::optional<AudioInputDevice> device = AudioInputDevice{7, QStringLiteral("usb-mic"), QStringLiteral("USB Mic")};
    QHash<std::int32_t, AudioInputDevice> inputsByProcess;
    bool holdFinishes = false;

    void startMicrophone(std::optional<QString> deviceUID, std::shared_ptr<TrackWriter> track) override
    {
        calls << QStringLiteral("mic.start:") + deviceUID.value_or(QStringLiteral("default"));
        m_preferred = deviceUID;
        micTrack = std::move(track);
        m_microphoneOn = true;
    }
    void stopMicrophone() override
    {
        calls << QStringLiteral("mic.stop");
        m_microphoneOn = false;
    }
    [[nodiscard]] std::optional<QString> preferredDeviceUID() const override { return m_preferred; }
    void followDevice(std::optional<QString> deviceUID) override
    {
        calls << QStringLiteral("mic.follow:") + deviceUID.value_or(QStringLiteral("default"));
        m_preferred = deviceUID;
    }
    [[nodiscard]] std::optional<AudioInputDevice> microphone() const override
    {
        return m_microphoneOn ? device : std::nullopt;
    }
    [[nodiscard]] std::optional<AudioInputDevice> inputUsedBy(std::int32_t pid) const override
    {
        const auto found = inputsByProcess.constFind(pid);
        return found == inputsByProcess.cend() ? std::nullopt : std::optional(*found);
    }
    void startSystemAudio(std::optional<SystemAudioCapture::AppFilter> onlyApp,
                          std::shared_ptr<TrackWriter> track) override
    {
        calls << QStringLiteral("system.start:") + (onlyApp ? onlyApp->bundlePrefix : QStringLiteral("all"));
        systemTrack = std::move(track);
    }
    void stopSystemAudio() override { calls << QStringLiteral("system.stop"); }
    void startTranscribers(std::shared_ptr<RecordingTimeline>, QString recordID) override
    {
        calls << QStringLiteral("transcribers.start:") + recordID;
    }
    void pauseTranscribers() override { calls << QStringLiteral("transcribers.pause"); }
    [[nodiscard]] QCoro::Task<> finishTranscribers() override
    {
        calls << QStringLiteral("transcribers.finish");
        if (!holdFinishes)
            co_return;
        OneShot<bool> gate;
        m_finishes.push_back(gate);
        co_await gate.wait();
    }

    // The transcribers of every ended note have delivered their last texts.
    void releaseFinishes()
    {
        for (const OneShot<bool>& gate : std::exchange(m_finishes, {}))
            gate.set(true);
    }
    [[nodiscard]] std::size_t heldFinishes() const { return m_finishes.size(); }

private:
    std::optional<QString> m_preferred;
    bool m_microphoneOn = false;
    std::vector<OneShot<bool>> m_finishes;
};

}  // namespace corvane::test
