#include "settings/CameraSettings.h"

#include "recording/RecordingController.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "ui/BasicViews.h"
#include "ui/MenuPicker.h"
#include "ui/Theme.h"

#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The system default's item: a null string, since the picker matches no item to an invalid value.
const QVariant systemDefaultCamera = QVariant(QString());

}  // namespace

CameraSettings::CameraSettings(SettingsState& state, RecordingController& recording, QWidget* parent)
    : QWidget(parent), m_state(state), m_recording(recording)
{
    const QString title = u"Camera"_s;
    m_picker = new MenuPicker(title);
    // The words of the Permissions page's camera row: both pages say the same of a missing camera.
    m_absent = new ThemedLabel(SettingsState::noCameraFound, Theme::Fonts::body(), Theme::Colors::textSecondary);
    connect(m_picker, &MenuPicker::activated, this, [this](const QVariant& value) {
        const QString id = value.toString();
        m_recording.setCameraID(id.isEmpty() ? std::nullopt : std::optional(id));
        update();
    });
    auto* group = new SettingsGroup(
        u"Default camera"_s, u"To turn the camera on in your recordings, go to Recording."_s,
        {new SettingRow(title, u"The camera in the bubble of your screen recordings. You can switch it in the recording bar."_s,
                        {m_absent, m_picker})});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(group);

    connect(&state, &SettingsState::stateChanged, this, &CameraSettings::update);
    connect(&recording, &RecordingController::cameraIDChanged, this, &CameraSettings::update);
    update();
}

void CameraSettings::update()
{
    const bool found = m_state.cameraFound();
    m_absent->setVisible(!found);
    m_picker->setVisible(found);
    const QList<Camera>& cameras = m_state.cameras();
    if (m_listed != cameras || m_listedDefault != m_state.defaultCamera()) {
        m_listed = cameras;
        m_listedDefault = m_state.defaultCamera();
        QList<MenuPicker::Item> items{{Camera::systemDefaultLabel(m_listedDefault), systemDefaultCamera},
                                      MenuPicker::Item::separator()};
        for (const Camera& camera : cameras)
            items.append({camera.name, camera.id});
        m_picker->setItems(std::move(items));
    }
    const std::optional<QString>& chosen = m_recording.cameraID();
    const bool listed = chosen && std::any_of(cameras.begin(), cameras.end(),
                                              [&](const Camera& camera) { return camera.id == *chosen; });
    // A camera that is not listed (unplugged) leaves recordings on the system's default, and so the
    // picker; the stored choice stays until the user picks.
    m_picker->setValue(listed ? QVariant(*chosen) : systemDefaultCamera);
}

}  // namespace corvane
