#pragma once

#include <QRect>

#include <cstdint>
#include <optional>

namespace corvane {

// The recording controller's windows: the toolbar while a recording is set up, the controls of a
// running recording, the countdown card and the outline of a chosen area. The controller only says
// when each shows and goes; where and how is the windows' own business. Main thread.
class RecordingPanels {
public:
    virtual ~RecordingPanels() = default;

    // At the bottom of the screen under the pointer.
    virtual void showToolbar() = 0;
    virtual void hideToolbar() = 0;
    // At the top of the screen under the pointer.
    virtual void showControls() = 0;
    virtual void hideControls() = 0;
    // On that display; none: the screen under the pointer.
    virtual void showCountdown(std::optional<std::uint32_t> displayID) = 0;
    virtual void hideCountdown() = 0;
    // frame: the outline window's frame in global points, the area grown by 3 points on every side.
    virtual void showOutline(const QRect& frame) = 0;
    virtual void hideOutline() = 0;
};

// Until the windows exist: every call does nothing.
class NoRecordingPanels final : public RecordingPanels {
public:
    void showToolbar() override {}
    void hideToolbar() override {}
    void showControls() override {}
    void hideControls() override {}
    void showCountdown(std::optional<std::uint32_t>) override {}
    void hideCountdown() override {}
    void showOutline(const QRect&) override {}
    void hideOutline() override {}
};

}  // namespace corvane
