#pragma once

#include "ui/MenuPicker.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace corvane {

class InvocationCoordinator;
class SettingRow;

// The microphone page: the input every dictation, note and recording starts with, the system's
// default or one device, kept by the coordinator. A chosen device that went away stays chosen and
// listed as disconnected until it comes back or another choice is made.
class MicrophoneSettings final : public QWidget {
    Q_OBJECT

public:
    explicit MicrophoneSettings(InvocationCoordinator& coordinator, QWidget* parent = nullptr);

    [[nodiscard]] MenuPicker* picker() const { return m_picker; }
    [[nodiscard]] SettingRow* row() const { return m_row; }

private:
    void update();

    InvocationCoordinator& m_coordinator;
    MenuPicker* m_picker;
    SettingRow* m_row;
};

}  // namespace corvane
