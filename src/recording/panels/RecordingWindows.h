#pragma once

#include "recording/RecordingPanels.h"

#include <QObject>

#include <memory>

namespace corvane {

class AreaOutlinePanel;
class AudioDevices;
class AudioSystem;
class CountdownPanel;
class RecordingController;
class RecordingControlsPanel;
class RecordingToolbarPanel;
class ScreenSource;

// The recording controller's windows, each made the first time it shows and kept afterwards. The
// toolbar and the countdown stay above a pick's overlays: they are raised again whenever one appears.
// Main thread only.
class RecordingWindows final : public QObject, public RecordingPanels {
    Q_OBJECT

public:
    RecordingWindows(RecordingController& controller, ScreenSource& screen, AudioSystem& audio,
                     QObject* parent = nullptr);
    ~RecordingWindows() override;

    void showToolbar() override;
    void hideToolbar() override;
    void showControls() override;
    void hideControls() override;
    void showCountdown(std::optional<std::uint32_t> displayID) override;
    void hideCountdown() override;
    void showOutline(const QRect& frame) override;
    void hideOutline() override;

    // The windows made so far (tests, renders and benches).
    [[nodiscard]] RecordingToolbarPanel* toolbar() const { return m_toolbar.get(); }
    [[nodiscard]] RecordingControlsPanel* controls() const { return m_controls.get(); }
    [[nodiscard]] CountdownPanel* countdown() const { return m_countdown.get(); }
    [[nodiscard]] AreaOutlinePanel* outline() const { return m_outline.get(); }
    // Made now if not yet.
    RecordingToolbarPanel& madeToolbar();
    RecordingControlsPanel& madeControls();
    CountdownPanel& madeCountdown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RecordingController& m_controller;
    ScreenSource& m_screen;
    std::unique_ptr<AudioDevices> m_devices;
    std::unique_ptr<RecordingToolbarPanel> m_toolbar;
    std::unique_ptr<RecordingControlsPanel> m_controls;
    std::unique_ptr<CountdownPanel> m_countdown;
    std::unique_ptr<AreaOutlinePanel> m_outline;
};

}  // namespace corvane
