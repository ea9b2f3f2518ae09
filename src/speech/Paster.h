#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

class Clock;
class FocusInspector;
class PasterKeystroke;

// Delivers the final text of a dictation: always onto the clipboard, and pasted with Ctrl+V into the
// focused element unless that element is known not to take text. A terminal gets its own paste chord
// instead, with the text in PRIMARY as well for the moment of the paste. Main thread only. The
// application stays the selections' owner and serves them from its event loop after deliver() returns.
//
// A dictation pasted right after text is kept apart from it, as a person typing would: a Space goes
// before it (typed before the paste; in a terminal, in the selection it pastes) when the character before the caret is not a space, a line break or an
// opening bracket or quote, and the text does not start with a space or a closing punctuation mark.
// Where nothing tells what precedes the caret (a terminal, whose screen is no text being typed; a
// program off the accessibility bus), the one thing known is what this paster pasted itself: a dictation pasted into the same focused element as the
// previous one, within separatedWithin of it, follows that text, which the user is most likely
// dictating on from; after a longer pause they may have typed or moved meanwhile, and the text is
// pasted as it is.
class Paster {
public:
    enum class Result { Pasted, Copied };

    Paster(PasterKeystroke& keystroke, FocusInspector& focus);
    Paster(PasterKeystroke& keystroke, FocusInspector& focus, Clock& clock);

    Result deliver(const QString& text);

    static constexpr std::chrono::seconds separatedWithin{30};

    // "pasted" or "copied", as the invocation trace records them.
    [[nodiscard]] static QString name(Result result);

    // PRIMARY goes back to what it held this long after the terminal has read the text, or after
    // lentSelectionLimit when nobody reads it.
    static constexpr std::chrono::milliseconds afterSelectionRead{300};
    static constexpr std::chrono::milliseconds lentSelectionLimit{3000};

private:
    // The last text pasted: where, when (uptime), and whether it ended where text joins on (a space).
    struct Pasted {
        QString element;
        std::uint64_t at = 0;
        bool joinsNext = false;
    };

    [[nodiscard]] bool separates(const QString& text, const QString& element, bool terminal) const;

    PasterKeystroke& m_keystroke;
    FocusInspector& m_focus;
    Clock& m_clock;
    std::optional<Pasted> m_last;
};

}  // namespace corvane
