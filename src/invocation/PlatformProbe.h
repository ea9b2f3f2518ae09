#pragma once

#include <QCoroTask>

namespace corvane {

// The desktop's permission answers as the coordinator reads them. On X11 "trusted" means the key
// listener can run at all; the microphone is granted once the sound server answers; screen capture
// needs no permission.
class PlatformProbe {
public:
    enum class MicrophoneStatus { NotDetermined, Authorized, Denied };

    virtual ~PlatformProbe() = default;

    // prompt: whether the desktop may ask the user (asked once per launch, by start()).
    [[nodiscard]] virtual bool accessibilityTrusted(bool prompt) = 0;
    [[nodiscard]] virtual MicrophoneStatus microphoneStatus() const = 0;
    [[nodiscard]] virtual QCoro::Task<bool> requestMicrophone() = 0;
    [[nodiscard]] virtual bool screenRecordingGranted() const = 0;
    virtual void requestScreenRecording() = 0;
};

}  // namespace corvane
