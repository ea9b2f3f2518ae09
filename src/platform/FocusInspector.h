#pragma once

#include "platform/TerminalPaste.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvane {

// Whether the element that has the keyboard focus, in whatever application, takes typed text.
// Asked before pasting, so that text is only put on the clipboard when a paste would be dropped.
class FocusInspector {
public:
    virtual ~FocusInspector() = default;
    // True or false, or nothing when it can't be told (no accessibility bus, nothing focused, no answer).
    // Answers within a few milliseconds: it never waits on another program.
    [[nodiscard]] virtual std::optional<bool> focusedElementIsEditable() = 0;
    // The paste chord of the terminal that has the focus; none when the focus is not in a terminal
    // (or can't be told), where Ctrl+V pastes.
    [[nodiscard]] virtual std::optional<PasteChord> focusedTerminalChord() { return std::nullopt; }
    // The character just before the caret of the focused element (an empty string at the start of its
    // text); nothing when it can't be told: no text interface (most terminals), no answer yet.
    [[nodiscard]] virtual std::optional<QString> textBeforeCaret() { return std::nullopt; }
    // Tells one focused element from another: the focused window and, when the accessibility bus knows
    // it, the focused object in it. Empty when nothing is known.
    [[nodiscard]] virtual QString focusedElementKey() { return {}; }
};

// The accessibility-bus implementation.
[[nodiscard]] std::unique_ptr<FocusInspector> makeFocusInspector();

}  // namespace corvane
