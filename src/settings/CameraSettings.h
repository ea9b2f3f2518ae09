#pragma once

#include "capture/Camera.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace corvane {

class MenuPicker;
class RecordingController;
class ThemedLabel;
class SettingsState;

// The camera page: the camera of the recordings' bubble, the system's default or one listed camera,
// kept by the recording controller. The list is the one the screen read when the page opened.
class CameraSettings final : public QWidget {
    Q_OBJECT

public:
    CameraSettings(SettingsState& state, RecordingController& recording, QWidget* parent = nullptr);

    [[nodiscard]] MenuPicker* picker() const { return m_picker; }
    // "No camera found", shown in the picker's place when this computer has no camera.
    [[nodiscard]] ThemedLabel* absentLabel() const { return m_absent; }

private:
    void update();

    SettingsState& m_state;
    RecordingController& m_recording;
    MenuPicker* m_picker;
    ThemedLabel* m_absent;
    // What the menu lists now; it is rebuilt only when this changes, not on every refresh.
    std::optional<QList<Camera>> m_listed;
    std::optional<Camera> m_listedDefault;
};

}  // namespace corvane
