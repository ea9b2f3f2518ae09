#pragma once

#include <QCoroTask>

namespace corvane {

enum class SystemAudioPermission { Granted, Denied, Unknown };

// The privacy permissions the capture code asks about. Linux has no privacy gate for the microphone or
// the system's audio: the answers say whether the sound server can be used, and there are no privacy
// panes to open.
class Permissions {
public:
    enum class Pane { Accessibility, AudioCapture, Microphone, Camera, ScreenRecording };

    virtual ~Permissions() = default;

    virtual void open(Pane pane) = 0;
    // Whether open() shows anything for the pane on this desktop.
    [[nodiscard]] virtual bool canOpen(Pane) const { return false; }
    [[nodiscard]] virtual QCoro::Task<bool> requestMicrophone() = 0;
    // Read on demand, never cached.
    [[nodiscard]] virtual SystemAudioPermission systemAudioStatus() const = 0;
    // Whether requestSystemAudio() would show the user a question.
    [[nodiscard]] virtual bool canRequestSystemAudio() const = 0;
    // Returns whether access was granted; callers read systemAudioStatus() again afterwards.
    [[nodiscard]] virtual QCoro::Task<bool> requestSystemAudio() = 0;
};

}  // namespace corvane
