#pragma once

#include "ui/Glass.h"

#include <QList>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;

namespace corvane {

class ConfirmButton;
class RecordingController;
class Switch;

// The toolbar's options popover: quality, where recordings go, the countdown, the pointer, whether our
// own windows show in recordings, and the way to all settings. Every value is the controller's.
class RecordingOptionsView final : public SmokedGlass {
    Q_OBJECT

public:
    // `leave` takes the toolbar off the screen while the folder chooser is open; `back` brings it back.
    RecordingOptionsView(RecordingController& controller, std::function<void()> leave, std::function<void()> back,
                         QWidget* parent = nullptr);

    [[nodiscard]] QComboBox* qualityMenu() const { return m_quality; }
    [[nodiscard]] QLabel* folderText() const { return m_folder; }
    [[nodiscard]] ConfirmButton* chooseButton() const { return m_choose; }
    [[nodiscard]] QList<QAbstractButton*> countdownSegments() const { return m_segments; }
    [[nodiscard]] Switch* cursorSwitch() const { return m_cursor; }
    [[nodiscard]] Switch* hideSwitch() const { return m_hide; }
    [[nodiscard]] QAbstractButton* allSettingsButton() const { return m_allSettings; }

    static constexpr int countdownChoices[] = {0, 3, 5, 10};

private:
    void refresh();
    void chooseFolder();

    RecordingController& m_controller;
    std::function<void()> m_leave;
    std::function<void()> m_back;
    QComboBox* m_quality;
    QLabel* m_folder;
    ConfirmButton* m_choose;
    QList<QAbstractButton*> m_segments;
    Switch* m_cursor;
    Switch* m_hide;
    QAbstractButton* m_allSettings;
};

}  // namespace corvane
