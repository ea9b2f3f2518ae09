#pragma once

namespace corvane {

// The floating "Meeting detected" prompt, as the notetaker controller drives it.
class PromptSurface {
public:
    virtual ~PromptSurface() = default;
    // At the bottom centre of the screen under the pointer, faded in without taking the focus.
    virtual void present() = 0;
    // Fades out and goes; nothing when it is not shown.
    virtual void hide() = 0;
};

}  // namespace corvane
