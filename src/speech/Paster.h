#pragma once

#include <QString>

namespace corvane {

class FocusInspector;
class PasterKeystroke;

// Delivers the final text of a dictation: always onto the clipboard, and pasted with Ctrl+V into the
// focused element unless that element is known not to take text. Main thread only. The application
// stays the clipboard's owner and serves it from its event loop after deliver() returns.
class Paster {
public:
    enum class Result { Pasted, Copied };

    Paster(PasterKeystroke& keystroke, FocusInspector& focus) : m_keystroke(keystroke), m_focus(focus) {}

    Result deliver(const QString& text);

    // "pasted" or "copied", as the invocation trace records them.
    [[nodiscard]] static QString name(Result result);

private:
    PasterKeystroke& m_keystroke;
    FocusInspector& m_focus;
};

}  // namespace corvane
