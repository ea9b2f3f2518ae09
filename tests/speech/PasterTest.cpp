#include "speech/Paster.h"

#include "foundation/Clock.h"
#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class ScriptedFocus final : public FocusInspector {
public:
    std::optional<bool> editable;
    std::optional<PasteChord> terminal;
    std::optional<QString> before;
    QString element;
    std::optional<bool> focusedElementIsEditable() override { return editable; }
    std::optional<PasteChord> focusedTerminalChord() override { return terminal; }
    std::optional<QString> textBeforeCaret() override { return before; }
    QString focusedElementKey() override { return element; }
};

class CountingKeystroke final : public PasterKeystroke {
public:
    bool succeeds = true;
    int calls = 0;
    std::optional<PasteChord> chord;
    std::vector<bool> spacesFirst;
    bool sendPaste(PasteChord sent, bool spaceFirst) override
    {
        ++calls;
        chord = sent;
        spacesFirst.push_back(spaceFirst);
        return succeeds;
    }
};

TEST(Paster, PastesUnlessTheFocusIsKnownNotToTakeText)
{
    constexpr auto control = PasteChord::ControlV;
    constexpr auto shiftInsert = PasteChord::ShiftInsert;
    const struct {
        const char* name;
        std::optional<bool> editable;
        std::optional<PasteChord> terminal;
        bool keysPosted;
        Paster::Result result;
        std::optional<PasteChord> sent;
    } cases[] = {
        {"editable", true, std::nullopt, true, Paster::Result::Pasted, control},
        {"unknown focus pastes anyway", std::nullopt, std::nullopt, true, Paster::Result::Pasted, control},
        {"not editable", false, std::nullopt, true, Paster::Result::Copied, std::nullopt},
        {"keys could not be posted", true, std::nullopt, false, Paster::Result::Copied, control},
        {"unknown focus and no keys", std::nullopt, std::nullopt, false, Paster::Result::Copied, control},
        // A terminal pastes on its own chord, whatever its element says of itself.
        {"terminal", std::nullopt, shiftInsert, true, Paster::Result::Pasted, shiftInsert},
        {"terminal that calls itself not editable", false, shiftInsert, true, Paster::Result::Pasted, shiftInsert},
        {"terminal without keys", true, shiftInsert, false, Paster::Result::Copied, shiftInsert},
    };
    int row = 0;
    for (const auto& [name, editable, terminal, keysPosted, result, sent] : cases) {
        SCOPED_TRACE(name);
        ScriptedFocus focus;
        focus.editable = editable;
        focus.terminal = terminal;
        CountingKeystroke keystroke;
        keystroke.succeeds = keysPosted;
        QGuiApplication::clipboard()->setText(u"previous"_s);
        const QString text = u"dictated text %1: héllo"_s.arg(++row);
        EXPECT_EQ(Paster(keystroke, focus).deliver(text), result);
        EXPECT_EQ(keystroke.calls, sent ? 1 : 0);
        EXPECT_EQ(keystroke.chord, sent);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    }
    EXPECT_EQ(Paster::name(Paster::Result::Pasted), u"pasted"_s);
    EXPECT_EQ(Paster::name(Paster::Result::Copied), u"copied"_s);
}

TEST(Paster, KeystrokeWithoutAnXServerReportsFailure)
{
    ScriptedFocus focus;
    focus.editable = true;
    const std::unique_ptr<PasterKeystroke> keystroke = makePasterKeystroke(u":9731"_s);
    EXPECT_FALSE(keystroke->sendPaste(PasteChord::ControlV, false));
    EXPECT_EQ(Paster(*keystroke, focus).deliver(u"only copied"_s), Paster::Result::Copied);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"only copied"_s);
}

// Two dictations one after the other read as typed text: a Space goes before the second when the
// character before the caret would run into it, never into the clipboard's text.
TEST(Paster, KeepsADictationApartFromTheTextBeforeTheCaret)
{
    const struct {
        const char* name;
        std::optional<QString> before;
        QString text;
        bool space;
    } cases[] = {
        {"after a word", u"k"_s, u"where is it"_s, true},
        {"after a full stop", u"."_s, u"Then"_s, true},
        {"at the start of the text", u""_s, u"first words"_s, false},
        {"after a space", u" "_s, u"next"_s, false},
        {"after a line break", u"\n"_s, u"next"_s, false},
        {"after a tab", u"\t"_s, u"next"_s, false},
        {"after an opening bracket", u"("_s, u"aside"_s, false},
        {"a text that starts with a space", u"k"_s, u" spaced"_s, false},
        {"a text that starts with a comma", u"k"_s, u", and then"_s, false},
        {"a text that starts with a full stop", u"k"_s, u"."_s, false},
        // A terminal's text is its screen, not the line being typed, and a Space is never typed there.
        {"after a word on a terminal's screen", u"k"_s, u"ls"_s, false},
    };
    for (const auto& [name, before, text, space] : cases) {
        SCOPED_TRACE(name);
        ScriptedFocus focus;
        focus.editable = true;
        focus.before = before;
        if (QByteArray(name).contains("terminal's screen"))
            focus.terminal = PasteChord::ShiftInsert;
        CountingKeystroke keystroke;
        EXPECT_EQ(Paster(keystroke, focus).deliver(text), Paster::Result::Pasted);
        EXPECT_EQ(keystroke.spacesFirst, std::vector<bool>{space});
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);  // the text alone
    }
}

// Where nothing tells what precedes the caret (a program off the accessibility bus; a terminal, whose
// Space rides in its selection, shown on the real X server), a dictation follows the paster's own
// paste into the same element shortly before, and nothing else.
TEST(Paster, WithoutTheCaretFollowsOnlyItsOwnRecentPasteIntoTheSameElement)
{
    ManualClock clock;
    ScriptedFocus focus;  // a program off the accessibility bus: editable unknown, no caret
    focus.element = u"window 1"_s;
    CountingKeystroke keystroke;
    Paster paster(keystroke, focus, clock);
    const auto spaced = [&](const QString& text) {
        EXPECT_EQ(paster.deliver(text), Paster::Result::Pasted);
        return keystroke.spacesFirst.back();
    };
    EXPECT_FALSE(spaced(u"book a boy"_s));  // nothing pasted there before
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(spaced(u"you that where"_s));
    clock.advance(Paster::separatedWithin + std::chrono::seconds(1));
    EXPECT_FALSE(spaced(u"after a long pause"_s));  // typed or moved meanwhile, perhaps
    focus.element = u"window 2"_s;
    EXPECT_FALSE(spaced(u"elsewhere"_s));
    EXPECT_TRUE(spaced(u"on and on"_s));
    EXPECT_TRUE(spaced(u"ends with a line\n"_s));
    EXPECT_FALSE(spaced(u"next line"_s));  // the last text ended with a line break
    focus.element.clear();  // nothing known of the focus: as after no paste
    EXPECT_FALSE(spaced(u"unknown"_s));
    EXPECT_FALSE(spaced(u"unknown again"_s));

    // Keys that could not be sent pasted nothing to follow; a copy alone (the focus takes no text)
    // leaves the last paste where it was.
    focus.element = u"window 3"_s;
    EXPECT_FALSE(spaced(u"first"_s));
    focus.element = u"window 4"_s;
    keystroke.succeeds = false;
    EXPECT_EQ(paster.deliver(u"lost"_s), Paster::Result::Copied);
    keystroke.succeeds = true;
    EXPECT_FALSE(spaced(u"here"_s));
    focus.editable = false;
    EXPECT_EQ(paster.deliver(u"only copied"_s), Paster::Result::Copied);
    focus.editable = true;
    EXPECT_TRUE(spaced(u"still follows here"_s));
}

TEST(TerminalPaste, KnownTerminalsPasteOnShiftInsert)
{
    for (const char* windowClass : {"XTerm", "UXTerm", "Sakura", "Gnome-terminal", "konsole", "URxvt"}) {
        SCOPED_TRACE(windowClass);
        EXPECT_EQ(terminalPasteChord(QString::fromLatin1(windowClass)), PasteChord::ShiftInsert);
    }
    for (const char* windowClass : {"Gedit", "firefox", "", "xterm-like"}) {
        SCOPED_TRACE(windowClass);
        EXPECT_EQ(terminalPasteChord(QString::fromLatin1(windowClass)), std::nullopt);
    }
}

}  // namespace
}  // namespace corvane
