#pragma once

#include "invocation/PlatformProbe.h"

namespace corvane {

class AudioSystem;
class Permissions;

// The Linux answers: trusted while an X display is named (the key tap itself checks the extensions it
// needs and refuses to start without them), the microphone granted while the sound server answers,
// and no screen-recording permission to ask for.
class DesktopPlatformProbe final : public PlatformProbe {
public:
    DesktopPlatformProbe(const AudioSystem& audio, Permissions& permissions)
        : m_audio(audio), m_permissions(permissions)
    {
    }

    [[nodiscard]] bool accessibilityTrusted(bool prompt) override;
    [[nodiscard]] MicrophoneStatus microphoneStatus() const override;
    [[nodiscard]] QCoro::Task<bool> requestMicrophone() override;
    [[nodiscard]] bool screenRecordingGranted() const override { return true; }
    void requestScreenRecording() override {}

private:
    const AudioSystem& m_audio;
    Permissions& m_permissions;
};

}  // namespace corvane
