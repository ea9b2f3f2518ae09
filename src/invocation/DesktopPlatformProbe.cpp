#include "invocation/DesktopPlatformProbe.h"

#include "platform/AudioSystem.h"
#include "platform/Permissions.h"

#include <QtGlobal>

namespace corvane {

bool DesktopPlatformProbe::accessibilityTrusted(bool)
{
    // X11 has no prompt to show: the listener needs a display, and the tap reports the rest.
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

PlatformProbe::MicrophoneStatus DesktopPlatformProbe::microphoneStatus() const
{
    // No privacy gate on Linux: a sound server that does not answer yet may still come.
    return m_audio.isReachable() ? MicrophoneStatus::Authorized : MicrophoneStatus::NotDetermined;
}

QCoro::Task<bool> DesktopPlatformProbe::requestMicrophone()
{
    co_return co_await m_permissions.requestMicrophone();
}

}  // namespace corvane
