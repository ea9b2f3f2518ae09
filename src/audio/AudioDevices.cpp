/*
 * Answers questions about the input devices by asking the AudioSystem afresh on each call, keeping
 * no copy of its own.
 */
#include "audio/AudioDevices.h"

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<AudioInputDevice> AudioDevices::defaultInput() const
{
    const std::optional<AudioInputDevice> device = m_system.defaultInput();
    if (!device || !m_system.inputDevices().contains(*device))
        return std::nullopt;
    return device;
}

void AudioDevices::observeChanges(std::function<void()> handler) const
{
    // The system object is both sender and context, so the connection can outlive this
    // AudioDevices; whatever the handler captures must last as long.
    QObject::connect(&m_system, &AudioSystem::devicesChanged, &m_system, std::move(handler));
}

std::optional<AudioInputDevice> AudioDevices::input(std::int32_t usedBy) const
{
    const QList<AudioInputDevice> devices = inputDevices();
    for (const AudioSystem::Recorder& recorder : m_system.recorders()) {
        if (recorder.pid != usedBy)
            continue;
        // A recorder whose device is not listed is passed over, and the process's next recorder is
        // tried.
        for (const AudioInputDevice& device : devices) {
            if (device.id == recorder.device)
                return device;
        }
    }
    return std::nullopt;
}

QString AudioDevices::systemDefaultLabel() const
{
    const std::optional<AudioInputDevice> device = defaultInput();
    if (!device)
        return u"System default"_s;
    return u"System default ("_s + device->name + u')';
}

}  // namespace corvane
