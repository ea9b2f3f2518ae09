// The pill's panel and toasts, and the timers behind them.
#include "invocation/InvocationCoordinator.h"

#include "invocation/ListeningModel.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {

void InvocationCoordinator::showPanel()
{
    if (m_current && m_current->inputDevice && m_lastDeviceShown != m_current->inputDevice) {
        m_lastDeviceShown = m_current->inputDevice;
        showToast(u"Using "_s + *m_current->inputDevice, 2000ms);
    }
    m_listeningModel->setState(PillState::listening(m_mode == InvocationMode::HandsFree));
    refreshPanelVisibility();
}

QString InvocationCoordinator::silenceMessage() const
{
    const std::optional<QString> device = m_current ? m_current->inputDevice : std::nullopt;
    return u"Can't hear anything from "_s + device.value_or(u"your microphone"_s);
}

void InvocationCoordinator::withdrawSilenceNotice()
{
    const std::optional<QString> id = std::exchange(m_silenceNoticeId, std::nullopt);
    const std::optional<PillToast>& shown = m_listeningModel->toast();
    if (!id || !shown || shown->id != *id)
        return;  // already replaced by a toast of its own
    m_listeningModel->setToast(std::nullopt);  // the caller refreshes the panel when it may go
}

void InvocationCoordinator::showToast(const QString& message, std::optional<std::chrono::milliseconds> lifetime)
{
    cancelTimer(m_toastTask);
    m_listeningModel->setToast(PillToast(message));
    refreshPanelVisibility();
    if (!lifetime)
        return;
    schedule(m_toastTask, *lifetime, [this] {
        m_listeningModel->setToast(std::nullopt);
        refreshPanelVisibility();
    });
}

void InvocationCoordinator::clearToast()
{
    cancelTimer(m_toastTask);
    m_listeningModel->setToast(std::nullopt);
}

void InvocationCoordinator::refreshPanelVisibility()
{
    const bool presented =
        m_isListening || m_listeningModel->toast() || m_listeningModel->state() != PillState::idle();
    if (!m_panel && m_makePanel)
        m_panel = m_makePanel(*m_listeningModel);
    // Presented on every call, even when already in front: each call re-places the pill.
    if (m_panel) {
        if (presented)
            m_panel->present();
        else
            m_panel->orderOut();
    }
    if (std::exchange(m_panelPresented, presented) != presented)
        Q_EMIT panelPresentedChanged();
}

void InvocationCoordinator::schedule(TimerSlot& slot, std::chrono::nanoseconds delay, std::function<void()> fn)
{
    cancelTimer(slot);
    // The slot is cleared before the timer acts, so the action may schedule the same slot again.
    slot = m_env.clock.schedule(delay, this, [&slot, fn = std::move(fn)] {
        slot.reset();
        fn();
    });
}

void InvocationCoordinator::cancelTimer(TimerSlot& slot)
{
    if (slot)
        m_env.clock.cancel(*std::exchange(slot, std::nullopt));
}

}  // namespace corvane
