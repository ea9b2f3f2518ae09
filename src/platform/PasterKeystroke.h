#pragma once

#include "platform/TerminalPaste.h"

#include <QString>

#include <memory>

namespace corvane {

// The synthetic paste shortcut, sent to whatever has the keyboard focus.
class PasterKeystroke {
public:
    virtual ~PasterKeystroke() = default;
    // Presses and releases the chord (Ctrl+V, or a terminal's Shift+Insert), after a press of Space when
    // spaceFirst. False when the key events could not be created or posted (no X server, no XTest).
    [[nodiscard]] virtual bool sendPaste(PasteChord chord, bool spaceFirst) = 0;
};

// The X11 implementation on the given display; an empty name means $DISPLAY.
[[nodiscard]] std::unique_ptr<PasterKeystroke> makePasterKeystroke(const QString& displayName = {});

}  // namespace corvane
