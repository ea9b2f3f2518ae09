// The devices of a recording being set up: the cameras and the camera bubble, the microphone, the
// warm-up that keeps the chosen microphone open before a screen recording, and the voice-only standby
// whose captures already run when its recording starts.
#include "recording/RecordingController.h"

#include "audio/MicCapture.h"
#include "capture/CameraBackend.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "recording/SharedRecorder.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using Kind = corvane::RecordingState::Kind;

namespace corvane {
namespace {

QCoro::Task<> discardStandby(std::shared_ptr<VoiceRecording> standby)
{
    co_await standby->discard();
}

}  // namespace

void RecordingController::watchCameras()
{
    if (m_watchingCameras)
        return;
    m_watchingCameras = true;
    connect(&m_env.cameras, &CameraBackend::camerasChanged, this, &RecordingController::refreshCameras);
    refreshCameras();
}

void RecordingController::refreshCameras()
{
    assign(m_cameras, m_env.cameras.cameras(), &RecordingController::camerasChanged);
    assign(m_defaultCamera, m_env.cameras.systemDefault(), &RecordingController::defaultCameraChanged);
}

void RecordingController::selectMicrophone(std::optional<QString> uid)
{
    assign(m_microphoneUID, std::move(uid), &RecordingController::microphoneUIDChanged);
    setMicrophone(true);
    syncStandby();
}

void RecordingController::showBubble()
{
    (void)runShowBubble();
}

QCoro::Task<> RecordingController::runShowBubble()
{
    QPointer<RecordingController> self(this);
    const CameraBubble::ShowResult shown = co_await m_env.bubble.show(m_cameraID);
    if (!self || shown == CameraBubble::ShowResult::Shown)
        co_return;
    // In memory only: the next toolbar tries the camera again. The bubble has already gone.
    assign(m_camera, false, &RecordingController::cameraChanged);
    syncStandby();
    feedback(shown == CameraBubble::ShowResult::AccessRefused
                 ? u"Corvane may not open the camera: add your user to the video group, then try again"_s
                 : u"Couldn't start the camera"_s);
}

void RecordingController::syncStandby()
{
    const bool warm = m_mode != RecordingMode::NoScreen && m_microphone && !m_state.is(Kind::Idle) &&
                      !m_state.is(Kind::Saving);
    if (warm) {
        m_micWarmup->setPreferredDeviceUID(m_microphoneUID);
        if (!m_micWarm)
            m_micWarmup->start();
    } else if (m_micWarm) {
        m_micWarmup->stop();
    }
    m_micWarm = warm;

    const bool standing = m_mode == RecordingMode::NoScreen &&
                          (m_state.is(Kind::Countdown) || m_state.is(Kind::Configuring) || m_state.is(Kind::Selecting));
    if (standing) {
        if (!m_standby)
            m_standby = sharedRecorder(m_env.makeVoiceRecorder());
        m_standby->sync(noScreenOptions());
        return;
    }
    if (m_standby)
        (void)discardStandby(std::exchange(m_standby, nullptr));
}

}  // namespace corvane
