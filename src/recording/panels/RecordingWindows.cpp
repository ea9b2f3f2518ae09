/*
 * Carries out the recording controller's requests to show and hide its windows. The outline exists
 * from construction, while the toolbar, controls and countdown are made by their getters on first
 * use, and hiding one that was not yet made does nothing. An event filter on the whole
 * application, in place for as long as this object lives, notices overlays being shown and lifts
 * the toolbar and countdown over them. The controller is held by reference and called once more on
 * destruction, so it has to outlive this object.
 */
#include "recording/panels/RecordingWindows.h"

#include "audio/AudioDevices.h"
#include "capture/Overlay.h"
#include "platform/ScreenSource.h"
#include "recording/RecordingController.h"
#include "recording/panels/CountdownPanel.h"
#include "recording/panels/RecordingControls.h"
#include "recording/panels/RecordingToolbar.h"

#include <QApplication>
#include <QEvent>

namespace corvane {

RecordingWindows::RecordingWindows(RecordingController& controller, ScreenSource& screen, AudioSystem& audio,
                                   QObject* parent)
    : QObject(parent), m_controller(controller), m_screen(screen), m_devices(std::make_unique<AudioDevices>(audio)),
      m_outline(std::make_unique<AreaOutlinePanel>())
{
    qApp->installEventFilter(this);
}

RecordingWindows::~RecordingWindows()
{
    qApp->removeEventFilter(this);
    // The destructor's body runs before the members are destroyed, so the controller is told
    // before the first window goes.
    m_controller.setPanels(nullptr);
}

RecordingToolbarPanel& RecordingWindows::madeToolbar()
{
    if (!m_toolbar)
        m_toolbar = std::make_unique<RecordingToolbarPanel>(m_controller, *m_devices);
    return *m_toolbar;
}

RecordingControlsPanel& RecordingWindows::madeControls()
{
    if (!m_controls)
        m_controls = std::make_unique<RecordingControlsPanel>(m_controller);
    return *m_controls;
}

CountdownPanel& RecordingWindows::madeCountdown()
{
    if (!m_countdown)
        m_countdown = std::make_unique<CountdownPanel>(m_controller);
    return *m_countdown;
}

void RecordingWindows::showToolbar()
{
    madeToolbar().presentAtHome();
}

void RecordingWindows::hideToolbar()
{
    if (m_toolbar)
        m_toolbar->orderOut();
}

void RecordingWindows::showControls()
{
    madeControls().presentAtHome();
}

void RecordingWindows::hideControls()
{
    if (m_controls)
        m_controls->orderOut();
}

void RecordingWindows::showCountdown(std::optional<std::uint32_t> displayID)
{
    CountdownPanel& panel = madeCountdown();
    // A listed display gets the countdown on its own frame. An id that matches no current display
    // falls through, like a missing id, to the screen under the pointer.
    if (displayID) {
        for (const ScreenDisplay& display : m_screen.displays()) {
            if (display.id == *displayID) {
                panel.presentOn(QRectF(display.frame));
                return;
            }
        }
    }
    const PlacementScreens screens = PanelGeometry::currentScreens();
    if (const std::optional<qsizetype> index = PanelGeometry::screenUnderPointer(screens))
        panel.presentOn(screens.screens.at(*index).frame);
    else
        panel.resize(panel.view()->sizeHint());  // no screen: sized, not shown
}

void RecordingWindows::hideCountdown()
{
    if (m_countdown)
        m_countdown->orderOut();
}

void RecordingWindows::showOutline(const QRect& frame)
{
    m_outline->showAround(frame);
}

void RecordingWindows::hideOutline()
{
    m_outline->orderOut();
}

bool RecordingWindows::eventFilter(QObject* watched, QEvent* event)
{
    // An overlay of a pick came up: whatever sits above the overlays goes back on top.
    if (event->type() == QEvent::Show && qobject_cast<OverlayWindow*>(watched)) {
        // The order matters: when both are visible, the countdown is raised last and ends above
        // the toolbar. A hidden or unmade panel is left alone.
        for (QWidget* panel : {static_cast<QWidget*>(m_toolbar.get()), static_cast<QWidget*>(m_countdown.get())}) {
            if (panel && panel->isVisible())
                panel->raise();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvane
