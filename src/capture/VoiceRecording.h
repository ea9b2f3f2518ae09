#pragma once

#include "capture/MediaRecording.h"
#include "foundation/Result.h"

#include <QString>

#include <optional>

namespace corvane {

// The sources of a recording without the screen.
struct VoiceRecordingOptions {
    bool systemAudio = false;
    bool microphone = false;
    std::optional<QString> microphoneUID;  // none: the default input
    bool camera = false;
    friend bool operator==(const VoiceRecordingOptions&, const VoiceRecordingOptions&) = default;
};

// What the recording controller drives of a voice-only recorder besides the common contract: the
// standby that keeps the chosen captures open before the start, and the start itself.
class VoiceRecording : public MediaRecording {
public:
    using Options = VoiceRecordingOptions;

    // Opens and closes the captures as chosen; ignored once the recording started.
    virtual void sync(const Options& options) = 0;
    // Begins the recording with the options of the latest sync.
    [[nodiscard]] virtual Result<Done> start() = 0;
};

}  // namespace corvane
