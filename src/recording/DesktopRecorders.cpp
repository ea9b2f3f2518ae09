/*
 * Returns factories that keep references to the services they are given, so those services must
 * outlive the factories, and each call of a factory builds a new recorder.
 */
#include "recording/DesktopRecorders.h"

#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/NoScreenRecorder.h"
#include "capture/ScreenCapture.h"
#include "capture/ScreenRecorder.h"
#include "platform/ScreenSource.h"

namespace corvane {

std::function<std::unique_ptr<ScreenRecording>()> screenRecorderFactory(AudioSystem& audio, ScreenSource& screen,
                                                                       Clock& clock)
{
    return [&audio, &screen, &clock] {
        RecordingScreens screens;
        // The screen is asked at each call of this function, so displays changed since the
        // recorder was made are seen.
        screens.displays = [&screen] {
            QList<RecordingDisplay> displays;
            for (const ScreenDisplay& display : screen.displays())
                displays.append({display.id, display.pixelFrame(), display.scale});
            return displays;
        };
        screens.ownWindowsExcept = &ScreenCapture::ownWindowsExcept;
        return std::make_unique<ScreenRecorder>(audio, std::move(screens), clock);
    };
}

std::function<std::unique_ptr<VoiceRecording>()> voiceRecorderFactory(AudioSystem& audio, CameraBubble& bubble,
                                                                     Clock& clock)
{
    // The recorder gets a pointer to a capture it does not own, so the bubble has to outlive it
    // too.
    return [&audio, &bubble, &clock] { return std::make_unique<NoScreenRecorder>(audio, &bubble.capture(), clock); };
}

}  // namespace corvane
