#include "speech/Paster.h"

#include "foundation/Clock.h"
#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The text lent to PRIMARY, with what PRIMARY held before; tells once another program has read it.
class LentText final : public QMimeData {
public:
    LentText(const QString& text, QString previous, std::function<void()> read)
        : m_previous(std::move(previous)), m_read(std::move(read))
    {
        setText(text);
    }
    [[nodiscard]] const QString& previous() const { return m_previous; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (m_read)
            std::exchange(m_read, {})();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QString m_previous;
    mutable std::function<void()> m_read;
};

// Owns PRIMARY with the text for a terminal's paste, then gives it back its earlier text: once the
// terminal has read it, or after a while when it never does (a terminal that pastes from CLIPBOARD).
void lendSelection(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    // A second paste before the first gave PRIMARY back gives back the same earlier text.
    const auto* stillLent = clipboard->ownsSelection()
                                ? dynamic_cast<const LentText*>(clipboard->mimeData(QClipboard::Selection))
                                : nullptr;
    QString previous = stillLent ? stillLent->previous() : clipboard->text(QClipboard::Selection);
    auto lent = std::make_shared<QPointer<QMimeData>>();
    const auto giveBack = [clipboard, lent] {
        // Only our own text goes: a selection made meanwhile stays.
        const auto* data = dynamic_cast<const LentText*>(lent->data());
        if (!data || !clipboard->ownsSelection() || clipboard->mimeData(QClipboard::Selection) != data)
            return;
        const QString earlier = data->previous();
        *lent = nullptr;
        if (earlier.isEmpty())
            clipboard->clear(QClipboard::Selection);
        else
            clipboard->setText(earlier, QClipboard::Selection);
    };
    auto* data = new LentText(text, std::move(previous), [clipboard, giveBack] {
        // Later, not within the read: the clipboard is serving this very data.
        QTimer::singleShot(Paster::afterSelectionRead, clipboard, giveBack);
    });
    *lent = data;
    clipboard->setMimeData(data, QClipboard::Selection);
    QTimer::singleShot(Paster::lentSelectionLimit, clipboard, giveBack);
}

// A character after which text follows with no space between: white space, an opening bracket or quote.
bool joinsNext(QChar character)
{
    const QChar::Category category = character.category();
    return character.isSpace() || category == QChar::Punctuation_Open || category == QChar::Punctuation_InitialQuote;
}

// A character that follows text with no space between: white space, closing punctuation.
bool joinsPrevious(QChar character)
{
    const QChar::Category category = character.category();
    return character.isSpace() || category == QChar::Punctuation_Close || category == QChar::Punctuation_FinalQuote ||
           QStringView(u".,;:!?\u2026").contains(character);
}

}  // namespace

Paster::Paster(PasterKeystroke& keystroke, FocusInspector& focus) : Paster(keystroke, focus, Clock::system()) {}

Paster::Paster(PasterKeystroke& keystroke, FocusInspector& focus, Clock& clock)
    : m_keystroke(keystroke), m_focus(focus), m_clock(clock)
{
}

bool Paster::separates(const QString& text, const QString& element, bool terminal) const
{
    if (text.isEmpty() || joinsPrevious(text.front()))
        return false;
    // A terminal's text is its screen, which the program in it may not echo to and whose cursor is no
    // caret of the line being typed: only the paster's own memory tells there.
    if (const std::optional<QString> before = terminal ? std::nullopt : m_focus.textBeforeCaret())
        return !before->isEmpty() && !joinsNext(before->back());
    if (!m_last || element.isEmpty() || m_last->element != element || m_last->joinsNext)
        return false;
    const auto since = std::chrono::nanoseconds(m_clock.uptimeNanoseconds() - m_last->at);
    return since <= separatedWithin;
}

Paster::Result Paster::deliver(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    // A terminal takes Ctrl+V as a control character; it pastes PRIMARY or CLIPBOARD on a chord of its own.
    const std::optional<PasteChord> chord = m_focus.focusedTerminalChord();
    // Unknown counts as editable: better a paste that lands nowhere than no paste into a field.
    if (!chord && m_focus.focusedElementIsEditable() == false)
        return Result::Copied;
    const QString element = m_focus.focusedElementKey();
    const bool space = separates(text, element, chord.has_value());
    bool sent = false;
    if (chord) {
        // The Space rides in the selection the terminal pastes: a typed one would overtake an earlier
        // paste, which the terminal reads after it has taken the keys behind it.
        lendSelection(space ? u" "_s + text : text);
        sent = m_keystroke.sendPaste(*chord, false);
    } else {
        sent = m_keystroke.sendPaste(PasteChord::ControlV, space);
    }
    // Without the key events the text is only on the clipboard, and the user must be told so.
    if (!sent)
        return Result::Copied;
    m_last = Pasted{element, m_clock.uptimeNanoseconds(), !text.isEmpty() && joinsNext(text.back())};
    return Result::Pasted;
}

QString Paster::name(Result result)
{
    return result == Result::Pasted ? u"pasted"_s : u"copied"_s;
}

}  // namespace corvane
