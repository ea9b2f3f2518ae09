#pragma once

#include "recording/panels/FloatingPanel.h"
#include "recording/panels/PanelGeometry.h"
#include "recording/RecordingState.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QMenu;

namespace corvane {

class AudioDevices;
class BarChevron;
class BarIconButton;
class BarModeButton;
class BarToggle;
class RecordingController;
class SmokedGlass;

// The recording toolbar's view: a transparent stack 1400 wide of a 420-high block, the bar and another
// 420-high block, the open popover (a target list or the options) placed in the block above the bar
// or, near the top of a screen, in the one below. Everything it shows is the controller's.
class RecordingToolbar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stackWidth = 1400;
    static constexpr int block = 420;
    static constexpr int outerMargin = 12;

    RecordingToolbar(RecordingController& controller, AudioDevices& devices, QWidget* parent = nullptr);
    ~RecordingToolbar() override;

    [[nodiscard]] QSize sizeHint() const override;
    // The bar's glass and the open popover, in the view's coordinates.
    [[nodiscard]] QRect barRect() const;
    [[nodiscard]] std::optional<QRect> popoverRect() const;
    [[nodiscard]] QWidget* popover() const { return m_popover; }
    [[nodiscard]] qreal popoverWidth() const { return m_popoverWidth; }
    [[nodiscard]] bool popoverAbove() const { return m_above; }

    // The toolbar's window leaves and comes back around the folder chooser.
    void setWindowHooks(std::function<void()> leave, std::function<void()> back);
    // Where the popover goes, given the screen of the window (read again before each placement).
    void setScreenOfWindow(std::function<std::optional<QRectF>()> visibleFrame);
    // Places the popover again: the window moved or the popover's size changed.
    void placePopover();

    // For tests and the accessibility bus.
    [[nodiscard]] BarModeButton* modeButton(RecordingMode mode) const;
    [[nodiscard]] QLabel* targetLabel() const { return m_targetLabel; }
    [[nodiscard]] BarToggle* systemAudioToggle() const { return m_systemAudio; }
    [[nodiscard]] BarToggle* microphoneToggle() const { return m_microphone; }
    [[nodiscard]] BarToggle* cameraToggle() const { return m_camera; }
    [[nodiscard]] BarChevron* microphoneChevron() const { return m_microphoneChevron; }
    [[nodiscard]] BarChevron* cameraChevron() const { return m_cameraChevron; }
    [[nodiscard]] BarIconButton* optionsButton() const { return m_options; }
    [[nodiscard]] QWidget* recordButton() const { return m_record; }
    [[nodiscard]] QWidget* bar() const;
    // The device menus as they are built when their chevron is pressed.
    [[nodiscard]] QMenu* microphoneMenu();
    [[nodiscard]] QMenu* cameraMenu();

Q_SIGNALS:
    // The bar or the popover changed their place or size.
    void shapeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildBar();
    void refreshTarget();
    void refreshModes();
    void refreshSwitches();
    void refreshPopover();
    void openMenu(QMenu* menu, QWidget* under);

    RecordingController& m_controller;
    AudioDevices& m_devices;
    SmokedGlass* m_bar = nullptr;
    std::array<BarModeButton*, 4> m_modes{};
    QLabel* m_targetLabel = nullptr;
    BarToggle* m_systemAudio = nullptr;
    BarToggle* m_microphone = nullptr;
    BarToggle* m_camera = nullptr;
    BarChevron* m_microphoneChevron = nullptr;
    BarChevron* m_cameraChevron = nullptr;
    BarIconButton* m_options = nullptr;
    QWidget* m_record = nullptr;
    QMenu* m_microphoneMenu = nullptr;
    QMenu* m_cameraMenu = nullptr;
    QPointer<QWidget> m_popover;
    std::optional<RecordingMode> m_popoverMode;  // which list the popover shows; none: the options
    qreal m_popoverWidth = PanelGeometry::popoverInitialWidth;
    bool m_above = true;
    std::function<void()> m_leave;
    std::function<void()> m_back;
    std::function<std::optional<QRectF>()> m_visibleFrame;
};

// The toolbar's window: above the selection overlays, dragged by its bar.
class RecordingToolbarPanel final : public FloatingPanel {
    Q_OBJECT

public:
    RecordingToolbarPanel(RecordingController& controller, AudioDevices& devices);
    [[nodiscard]] RecordingToolbar* toolbar() const { return m_toolbar; }
    // At its usual place: 78 above the bottom of the visible frame, its lower block hanging below.
    void presentAtHome();

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void reshape();

    RecordingToolbar* m_toolbar;
};

}  // namespace corvane
