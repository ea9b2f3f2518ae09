#pragma once

#include "audio/SystemAudioSession.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "notetaker/LiveNoteCapture.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NotetakerController.h"
#include "platform/linux/PulsePermissions.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeSyncEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace corvane::test {

// The controller over the desktop's own note capture, on the fake sound server: three microphones
// (the built-in one is the default) and a speaker whose monitor the call's sound is read from. The
// controller and the captures run on a manual clock; transcribers, when a gateway is given, on their
// own threads in real time.
class NoteCaptureHarness {
public:
    static inline const AudioInputDevice builtIn{3, QStringLiteral("builtin"), QStringLiteral("Built-in Mic")};
    static inline const AudioInputDevice usb{7, QStringLiteral("usb"), QStringLiteral("USB Mic")};
    static inline const AudioInputDevice headset{9, QStringLiteral("headset"), QStringLiteral("Headset")};

    // storedSettings runs before the controller reads its preferences.
    explicit NoteCaptureHarness(SpeechGateway* gateway = nullptr,
                                const std::function<void(Defaults&)>& storedSettings = nullptr)
    {
        // Transcribers log from their own threads.
        Log::setSink([this](Log::Level, const QString& line) {
            std::lock_guard lock(m_logLock);
            m_logs << line;
        });
        audio.setInputs({builtIn, usb, headset}, builtIn.uid);
        audio.setDefaultOutput(AudioSystem::OutputDevice{1, QStringLiteral("speaker"), false});
        if (storedSettings)
            storedSettings(defaults);
        MeetingStore::Services notes{sync, defaults, &clock, &titler, {}, {}, {}};
        store = std::make_unique<MeetingStore>(notes, folder.path() + QStringLiteral("/Meetings"));
        capture = std::make_unique<LiveNoteCapture>(LiveNoteCapture::Services{audio, systemAudio, gateway, &clock});
        controller = std::make_unique<NotetakerController>(NotetakerController::Services{
            .store = *store, .capture = *capture, .defaults = defaults, .clock = &clock});
    }
    ~NoteCaptureHarness()
    {
        controller.reset();
        capture.reset();
        Log::setSink({});
    }

    // Open streams of the fake server: microphones and captures of what is played.
    [[nodiscard]] int openInputs() const { return countOpen(true); }
    [[nodiscard]] int openOutputCaptures() const { return countOpen(false); }
    [[nodiscard]] std::optional<AudioInputDevice> openMicrophone() const
    {
        for (const auto& stream : audio.streams()) {
            if (stream->isInput && stream->isOpen)
                return stream->device;
        }
        return std::nullopt;
    }
    [[nodiscard]] QStringList logs() const
    {
        std::lock_guard lock(m_logLock);
        return m_logs;
    }
    [[nodiscard]] QStringList notetakerLogs() const { return logs().filter(QStringLiteral("notetaker")); }
    // Lets the session's start task and the server's queued reports run.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeAudioSystem audio;
    PulsePermissions permissions{audio};
    SystemAudioSession systemAudio{audio, permissions, clock};
    FakeSyncEngine sync;
    FakeRecordTitler titler;
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<LiveNoteCapture> capture;
    std::unique_ptr<NotetakerController> controller;

private:
    mutable std::mutex m_logLock;
    QStringList m_logs;

    [[nodiscard]] int countOpen(bool input) const
    {
        int open = 0;
        for (const auto& stream : audio.streams())
            open += stream->isInput == input && stream->isOpen && stream->isAlive ? 1 : 0;
        return open;
    }
};

}  // namespace corvane::test
