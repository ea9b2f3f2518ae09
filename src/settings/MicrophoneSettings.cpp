/*
 * Lets the user pick the default microphone and keeps the menu in step with the coordinator, which
 * holds the choice and the device list. A pick goes to the coordinator, and its signals lead back
 * to update(), which works out the detail text, the menu items and the selected value afresh. The
 * page stores no copy of the choice.
 */
#include "settings/MicrophoneSettings.h"

#include "invocation/InvocationCoordinator.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The system default's item: a null string, since the picker matches no item to an invalid value.
const QVariant systemDefaultInput = QVariant(QString());

}  // namespace

MicrophoneSettings::MicrophoneSettings(InvocationCoordinator& coordinator, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator)
{
    const QString title = u"Input"_s;
    m_picker = new MenuPicker(title);
    // The handler doesn't refresh the page itself; that is left to the signals connected below.
    connect(m_picker, &MenuPicker::activated, this, [this](const QVariant& value) {
        const QString uid = value.toString();
        // The system default's item carries an empty string, which becomes no chosen microphone.
        m_coordinator.setMicrophone(uid.isEmpty() ? std::nullopt : std::optional(uid));
    });
    m_row = new SettingRow(title, QString(), {m_picker});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new SettingsGroup(
        u"Default microphone"_s,
        u"You can switch mics in a note or in the recording bar. That change is just for that note or recording."_s,
        {m_row}));

    // The list in braces compiles only while the three signals share one signature.
    for (const auto signal : {&InvocationCoordinator::inputDevicesChanged,
                              &InvocationCoordinator::systemDefaultInputChanged,
                              &InvocationCoordinator::microphoneChanged})
        connect(&coordinator, signal, this, &MicrophoneSettings::update);
    update();
}

void MicrophoneSettings::update()
{
    const bool missing = m_coordinator.selectedMicrophoneIsMissing();
    m_row->setDetail(missing ? u"Your mic is disconnected. Using the system default until it's back."_s
                             : u"Used to dictate, for ideas, notes and recordings. System default follows your sound "
                               "settings: with headphones on, it listens through them."_s);

    const std::optional<AudioInputDevice>& fallback = m_coordinator.systemDefaultInput();
    // With a default device named "Headset" the first item reads "System default (Headset)"; with
    // none known, the bracket is left out.
    QList<MenuPicker::Item> items{
        {fallback ? u"System default ("_s + fallback->name + u')' : u"System default"_s, systemDefaultInput},
        MenuPicker::Item::separator()};
    for (const AudioInputDevice& device : m_coordinator.inputDevices())
        items.append({device.name, device.uid});
    const std::optional<QString>& chosen = m_coordinator.microphoneUID();
    // The missing device gets its own item, so the value set below still has a match. The id is
    // read without a check, which relies on a microphone being missing only when one is chosen.
    if (missing)
        items.append({m_coordinator.missingMicrophoneLabel(), *chosen});
    // The menu is rebuilt only when its items change, not for every signal of the coordinator.
    const auto same = [](const MenuPicker::Item& a, const MenuPicker::Item& b) {
        return a.title == b.title && a.value == b.value && a.enabled == b.enabled;
    };
    // Given both ends of each list, std::equal also compares lengths, so an added or removed
    // device counts as a change.
    if (!std::equal(items.begin(), items.end(), m_picker->items().begin(), m_picker->items().end(), same))
        m_picker->setItems(std::move(items));
    // Set even when the items stayed the same, since the choice alone may have changed.
    m_picker->setValue(chosen ? QVariant(*chosen) : systemDefaultInput);
}

}  // namespace corvane
