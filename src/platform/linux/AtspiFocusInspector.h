#pragma once

#include "platform/FocusInspector.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace corvane {

class AtspiFocusFollower;

// Follows the keyboard focus on the accessibility bus from its focus events, on a thread of its own:
// each newly focused object is asked once for its role, state and interfaces, and the answer is kept
// until the focus moves, its window is deactivated or its application leaves the bus. Editable when the
// role is an entry, text or password text, or the object has the editable state or the editable-text
// interface. A terminal is told by the focused window's class, else by the terminal role. Asking never walks a tree and never waits on another program: the kept answer comes at
// once; an answer still on its way is waited for a few milliseconds at most, and nothing known means
// unknown (which pastes).
class AtspiFocusInspector final : public FocusInspector {
public:
    AtspiFocusInspector();
    ~AtspiFocusInspector() override;

    [[nodiscard]] std::optional<bool> focusedElementIsEditable() override;
    [[nodiscard]] std::optional<PasteChord> focusedTerminalChord() override;
    // True once the accessibility bus reports focus changes to us.
    [[nodiscard]] bool isListening() const;

    // What is known of the focus; shared with the follower's thread.
    struct Focus {
        QString service;  // the application's name on the bus
        QString path;
        bool asked = false;  // its role and state are on their way
        std::optional<bool> editable;
        bool terminal = false;
    };

    void setListening();
    void focusGained(const QString& service, const QString& path);
    void focusLost(const QString& service, const QString& path);
    void answer(const QString& service, const QString& path, std::optional<bool> editable, bool terminal);

private:
    // The focus as known now, after waiting a few milliseconds for an answer on its way.
    [[nodiscard]] std::optional<Focus> answeredFocus();

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<Focus> m_focus;
    bool m_listening = false;

    QThread* m_thread = nullptr;
    AtspiFocusFollower* m_follower = nullptr;  // lives on m_thread
};

}  // namespace corvane
