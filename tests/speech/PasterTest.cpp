#include "speech/Paster.h"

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
    std::optional<bool> focusedElementIsEditable() override { return editable; }
    std::optional<PasteChord> focusedTerminalChord() override { return terminal; }
};

class CountingKeystroke final : public PasterKeystroke {
public:
    bool succeeds = true;
    int calls = 0;
    std::optional<PasteChord> chord;
    bool sendPaste(PasteChord sent) override
    {
        ++calls;
        chord = sent;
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
    EXPECT_FALSE(keystroke->sendPaste(PasteChord::ControlV));
    EXPECT_EQ(Paster(*keystroke, focus).deliver(u"only copied"_s), Paster::Result::Copied);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"only copied"_s);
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
