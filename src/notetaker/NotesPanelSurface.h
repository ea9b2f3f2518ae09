#pragma once

namespace corvane {

// The floating window of the running note, as the notetaker controller drives it.
class NotesPanelSurface {
public:
    virtual ~NotesPanelSurface() = default;
    // Sizes the window for the controller's present state.
    virtual void refreshSize() = 0;
    // In front of every other window, without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
};

}  // namespace corvane
