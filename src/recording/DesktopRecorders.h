#pragma once

#include "capture/ScreenRecording.h"
#include "capture/VoiceRecording.h"

#include <functional>
#include <memory>

namespace corvane {

class AudioSystem;
class CameraBubble;
class Clock;
class ScreenSource;

// The real recorders the controller makes: screen recordings of the displays of `screen` with the
// sound of `audio`, and voice-only recordings that take the camera from the bubble's capture.
[[nodiscard]] std::function<std::unique_ptr<ScreenRecording>()> screenRecorderFactory(AudioSystem& audio,
                                                                                     ScreenSource& screen, Clock& clock);
[[nodiscard]] std::function<std::unique_ptr<VoiceRecording>()> voiceRecorderFactory(AudioSystem& audio,
                                                                                   CameraBubble& bubble, Clock& clock);

}  // namespace corvane
