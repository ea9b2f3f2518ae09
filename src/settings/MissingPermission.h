#pragma once

#include "platform/Permissions.h"

namespace corvane {

// What the settings navigation's badge looks at.
struct PermissionFlags {
    bool accessibilityGranted = true;
    bool microphoneGranted = true;
    bool screenRecordingGranted = true;
    SystemAudioPermission systemAudio = SystemAudioPermission::Unknown;
    bool recordingCamera = false;  // the camera bubble is on for screen recordings
    bool cameraGranted = true;
};

// True as soon as one permission the application needs is missing. A system-audio permission that
// is merely unknown does not count, and the camera counts only while recordings use it.
[[nodiscard]] bool missingPermission(const PermissionFlags& flags);

}  // namespace corvane
