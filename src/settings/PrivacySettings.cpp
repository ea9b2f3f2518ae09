/*
 * Offers two switches that decide which of the application's windows its own captures leave out. A
 * click stores the choice in the settings state and hands the same value to ScreenSharePrivacy.
 * The way back is separate: update() reads the settings state alone, at construction and after
 * each of its changes.
 */
#include "settings/PrivacySettings.h"

#include "platform/ScreenSharePrivacy.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "ui/Switch.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

PrivacySettings::PrivacySettings(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    const QString widgetsTitle = u"Hide the notes panel, answers and widget"_s;
    const QString mainWindowTitle = u"Hide the Corvane window"_s;
    m_hideWidgets = new Switch(false, widgetsTitle);
    m_hideMainWindow = new Switch(false, mainWindowTitle);
    // Both calls are needed: the first sets the value update() reads back, the second tells the
    // window rule. With the second alone, the next update() would show whatever the settings state
    // still held.
    connect(m_hideWidgets, &QAbstractButton::clicked, this, [this](bool on) {
        m_state.setHidesFromScreenSharing(on);
        ScreenSharePrivacy::setHidden(on);
    });
    connect(m_hideMainWindow, &QAbstractButton::clicked, this, [this](bool on) {
        m_state.setHidesMainWindow(on);
        ScreenSharePrivacy::setHidesMainWindow(on);
    });

    // X11 cannot keep a window out of other programs' captures, so the texts promise only what the
    // application's own screenshots and recordings do.
    auto* group = new SettingsGroup(
        u"Screenshots, recordings and screen sharing"_s,
        u"Both only change what Corvane's own screenshots and recordings capture: on your screen, everything "
        "stays. The recording bar never shows up, and the camera bubble always does."_s,
        {new SettingRow(widgetsTitle,
                        u"They stay on your screen, but don't show up in Corvane's own screenshots and recordings. "
                        "Other apps that capture or share your screen still see them."_s,
                        {m_hideWidgets}),
         new RowDivider(),
         new SettingRow(mainWindowTitle,
                        u"This window, with your dictations, ideas and notes. Off by default: it shows up like any "
                        "other app."_s,
                        {m_hideMainWindow})});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(group);

    connect(&state, &SettingsState::stateChanged, this, &PrivacySettings::update);
    // Both switches were created off, so the stored choices appear with this call.
    update();
}

// setChecked() does not emit clicked, so filling the switches here does not run the handlers that
// store and apply a choice.
void PrivacySettings::update()
{
    m_hideWidgets->setChecked(m_state.hidesFromScreenSharing());
    m_hideMainWindow->setChecked(m_state.hidesMainWindow());
}

}  // namespace corvane
