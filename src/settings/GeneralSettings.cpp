/*
 * Builds the general page and carries the user's changes into the shared settings state, then to
 * the stored defaults or the desktop. The controls are not the source of truth: each handler
 * writes to the state and ends in update(), which copies the state back into the controls. The
 * same update() runs on stateChanged, so a change made elsewhere shows here too. The login value
 * is read back from the desktop instead of being taken from the click.
 */
#include "settings/GeneralSettings.h"

#include "audio/MediaWhileDictating.h"
#include "foundation/Defaults.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "ui/MenuPicker.h"
#include "ui/Switch.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

GeneralSettings::GeneralSettings(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    const QString loginTitle = u"Launch app at login"_s;
    const QString taskbarTitle = u"Show app in taskbar"_s;
    const QString mediaTitle = u"Music while dictating"_s;
    m_login = new Switch(false, loginTitle);
    m_taskbar = new Switch(false, taskbarTitle);
    m_media = new MenuPicker(mediaTitle);
    // The items carry the stored form of the setting, so the value update() passes to the picker
    // matches one of them.
    m_media->setItems({{u"Keep playing"_s, storedValue(MediaWhileDictating::Nothing)},
                       {u"Mute"_s, storedValue(MediaWhileDictating::Mute)}});
    // clicked, not toggled: setChecked() in update() does not emit it, so refreshing the switches
    // can't run the handlers again.
    connect(m_login, &QAbstractButton::clicked, this, &GeneralSettings::setLaunchesAtLogin);
    connect(m_taskbar, &QAbstractButton::clicked, this, &GeneralSettings::setShowsInTaskbar);
    connect(m_media, &MenuPicker::activated, this, [this](const QVariant& value) {
        // Any value other than the one stored for Mute counts as Nothing.
        const MediaWhileDictating choice = value.toString() == storedValue(MediaWhileDictating::Mute)
                                               ? MediaWhileDictating::Mute
                                               : MediaWhileDictating::Nothing;
        m_state.setMediaWhileDictating(choice);
        m_state.environment().defaults.set(mediaWhileDictatingKey, storedValue(choice));
        update();
    });

    m_system = new SettingsGroup(
        u"System"_s, std::nullopt,
        {new SettingRow(loginTitle, u"Corvane opens when you log in, in the system tray."_s, {m_login}),
         new RowDivider(),
         new SettingRow(taskbarTitle,
                        u"Corvane always lives in the system tray. Turn this on to also have it in the taskbar and in "
                        "Alt+Tab."_s,
                        {m_taskbar})});
    auto* dictation = new SettingsGroup(
        u"Dictation"_s, std::nullopt,
        {new SettingRow(mediaTitle,
                        u"Mute your computer while you talk, and unmute it when you're done. Never during a note, so "
                        "you keep hearing the call."_s,
                        {m_media})});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(SettingsState::contentSpacing);
    stack->addWidget(m_system);
    stack->addWidget(dictation);

    connect(&state, &SettingsState::stateChanged, this, &GeneralSettings::update);
    update();
}

void GeneralSettings::setLaunchesAtLogin(bool on)
{
    SettingsEnvironment& environment = m_state.environment();
    if (environment.setLaunchesAtLogin)
        m_state.setLoginError(environment.setLaunchesAtLogin(on));
    // Whatever was asked, the switch shows what the desktop says now.
    m_state.setLaunchesAtLogin(environment.launchesAtLogin && environment.launchesAtLogin());
    // The click has already flipped the switch by itself. If it was turned on but the desktop
    // reports false, this sets it back to off.
    update();
}

void GeneralSettings::setShowsInTaskbar(bool on)
{
    m_state.setShowsInDock(on);
    SettingsEnvironment& environment = m_state.environment();
    environment.defaults.set(SettingsState::showInDockKey, on);
    // The hook takes no argument, so the state and the stored default both hold the new choice
    // before it runs.
    if (environment.applyDock)
        environment.applyDock();
    update();
}

void GeneralSettings::update()
{
    m_login->setChecked(m_state.launchesAtLogin());
    m_taskbar->setChecked(m_state.showsInDock());
    m_media->setValue(storedValue(m_state.mediaWhileDictating()));
    // The login error sits under the whole System group and is refreshed with the switches.
    m_system->setFooter(m_state.loginError());
}

}  // namespace corvane
