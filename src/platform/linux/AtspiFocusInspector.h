#pragma once

#include "platform/FocusInspector.h"

namespace corvane {

// Finds the focused element on the accessibility bus: the object with the focused state inside the
// active window of some application. Editable when its role is an entry, text, password text or
// editable combo box, or it has the editable state or the editable-text interface.
// The queries are synchronous D-Bus calls into other programs, each bounded by a short timeout.
class AtspiFocusInspector final : public FocusInspector {
public:
    AtspiFocusInspector();
    [[nodiscard]] std::optional<bool> focusedElementIsEditable() override;

private:
    bool m_available = false;
};

}  // namespace corvane
