#pragma once

#include <QString>

#include <chrono>

namespace corvane {

class FocusInspector;
class PasterKeystroke;

// Delivers the final text of a dictation: always onto the clipboard, and pasted with Ctrl+V into the
// focused element unless that element is known not to take text. A terminal gets its own paste chord
// instead, with the text in PRIMARY as well for the moment of the paste. Main thread only. The
// application stays the selections' owner and serves them from its event loop after deliver() returns.
class Paster {
public:
    enum class Result { Pasted, Copied };

    Paster(PasterKeystroke& keystroke, FocusInspector& focus) : m_keystroke(keystroke), m_focus(focus) {}

    Result deliver(const QString& text);

    // "pasted" or "copied", as the invocation trace records them.
    [[nodiscard]] static QString name(Result result);

    // PRIMARY goes back to what it held this long after the terminal has read the text, or after
    // lentSelectionLimit when nobody reads it.
    static constexpr std::chrono::milliseconds afterSelectionRead{300};
    static constexpr std::chrono::milliseconds lentSelectionLimit{3000};

private:
    PasterKeystroke& m_keystroke;
    FocusInspector& m_focus;
};

}  // namespace corvane
