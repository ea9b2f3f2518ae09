/*
 * Derives its permission answers from the sound server's state: the microphone's from a non-empty
 * list of input devices, system audio's from the server being reachable.
 */
#include "platform/linux/PulsePermissions.h"

namespace corvane {

QCoro::Task<bool> PulsePermissions::requestMicrophone()
{
    co_return !m_system.inputDevices().isEmpty();
}

SystemAudioPermission PulsePermissions::systemAudioStatus() const
{
    return m_system.isReachable() ? SystemAudioPermission::Granted : SystemAudioPermission::Unknown;
}

QCoro::Task<bool> PulsePermissions::requestSystemAudio()
{
    co_return m_system.isReachable();
}

}  // namespace corvane
