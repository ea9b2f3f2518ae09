#pragma once

namespace corvane {

// A software-update controller: the one action the menu offers.
class UpdateController {
public:
    virtual ~UpdateController() = default;
    virtual void checkForUpdates() = 0;
};

// The process-wide holder of the update controller. Linux packages are updated by the package manager,
// so no controller is made and the menu leaves "Check for Updates" out.
class Updater {
public:
    [[nodiscard]] static Updater& shared();
    [[nodiscard]] UpdateController* controller() const { return m_controller; }

private:
    Updater() = default;
    UpdateController* m_controller = nullptr;
};

}  // namespace corvane
