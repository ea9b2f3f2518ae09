#pragma once

#include "platform/AudioSystem.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

using AudioInputDevice = AudioSystem::InputDevice;

// The input devices as device menus and the captures see them. Call on the main thread.
class AudioDevices {
public:
    explicit AudioDevices(AudioSystem& system) : m_system(system) {}

    [[nodiscard]] QList<AudioInputDevice> inputDevices() const { return m_system.inputDevices(); }
    // The system default input, when it is among inputDevices().
    [[nodiscard]] std::optional<AudioInputDevice> defaultInput() const;
    // Calls handler on the main thread whenever the list or the default input changes, for as long as
    // the sound server object lives.
    void observeChanges(std::function<void()> handler) const;
    // The first input device the process records from.
    [[nodiscard]] std::optional<AudioInputDevice> input(std::int32_t usedBy) const;
    // "System default", or "System default (<name>)" when there is a default input.
    [[nodiscard]] QString systemDefaultLabel() const;

private:
    AudioSystem& m_system;
};

}  // namespace corvane
