#pragma once

#include "platform/PasterKeystroke.h"

namespace corvane {

// The paste chord through XTest on its own connection to the X server, flushed before returning. Works for X11
// sessions and for XWayland windows; a pure Wayland session has no way to do it and gets false.
class X11PasterKeystroke final : public PasterKeystroke {
public:
    explicit X11PasterKeystroke(QString displayName) : m_displayName(std::move(displayName)) {}
    [[nodiscard]] bool sendPaste(PasteChord chord, bool spaceFirst) override;

private:
    QString m_displayName;
};

}  // namespace corvane
