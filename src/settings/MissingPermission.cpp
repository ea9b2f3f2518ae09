/*
 * Reduces the flags to one answer, true as soon as any clause finds something missing.
 */
#include "settings/MissingPermission.h"

namespace corvane {

bool missingPermission(const PermissionFlags& flags)
{
    return !flags.accessibilityGranted || !flags.microphoneGranted || !flags.screenRecordingGranted
           || flags.systemAudio == SystemAudioPermission::Denied || (flags.recordingCamera && !flags.cameraGranted);
}

}  // namespace corvane
