#pragma once

#include "platform/AudioSystem.h"
#include "platform/Permissions.h"

namespace corvane {

// Granted while the sound server answers, unknown otherwise; nothing is ever asked.
class PulsePermissions final : public Permissions {
public:
    explicit PulsePermissions(const AudioSystem& system) : m_system(system) {}

    // The sound server has no permissions, so there is no settings pane to show.
    void open(Pane) override {}
    [[nodiscard]] bool canOpen(Pane) const override { return false; }
    [[nodiscard]] QCoro::Task<bool> requestMicrophone() override;
    [[nodiscard]] SystemAudioPermission systemAudioStatus() const override;
    [[nodiscard]] bool canRequestSystemAudio() const override { return false; }
    [[nodiscard]] QCoro::Task<bool> requestSystemAudio() override;

private:
    const AudioSystem& m_system;
};

}  // namespace corvane
