#pragma once

#include "platform/FocusInspector.h"
#include "platform/linux/AtspiFocusRecord.h"

#include <memory>
#include <optional>

class QThread;

namespace corvane {

class AtspiFocusFollower;

// Follows the keyboard focus on the accessibility bus from its focus events, on a thread of its own:
// each newly focused object is asked once for its role, state and interfaces, and the answer is kept
// until the focus moves, its window is deactivated or its application leaves the bus; it counts only
// while the window in front is that application's (their processes told apart). Editable when the
// role is an entry, text or password text, or the object has the editable state or the editable-text
// interface. A terminal is told by the focused window's class, else by the terminal role. Asking never walks a tree and never waits on another program: the kept answer comes at
// once; an answer still on its way is waited for a few milliseconds at most, and nothing known means
// unknown (which pastes). What precedes the caret is asked likewise, at the focus and at each caret move.
class AtspiFocusInspector final : public FocusInspector {
public:
    AtspiFocusInspector();
    ~AtspiFocusInspector() override;

    [[nodiscard]] std::optional<bool> focusedElementIsEditable() override;
    [[nodiscard]] std::optional<PasteChord> focusedTerminalChord() override;
    [[nodiscard]] std::optional<QString> textBeforeCaret() override;
    [[nodiscard]] QString focusedElementKey() override;
    // True once the accessibility bus reports focus changes to us.
    [[nodiscard]] bool isListening() const;

private:
    AtspiFocusRecord m_record;  // shared with the follower's thread
    QThread* m_thread = nullptr;
    AtspiFocusFollower* m_follower = nullptr;  // lives on m_thread
};

}  // namespace corvane
